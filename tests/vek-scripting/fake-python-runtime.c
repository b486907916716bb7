/* Stands in for a runtime library of another Python version: it loads, but
 * holds none of the runtime's symbols. */
int vek_fake_python_runtime(void)
{
	return 0;
}
