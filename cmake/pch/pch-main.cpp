/* Nothing: the target exists to compile its precompiled header once. */
int main()
{
	return 0;
}
