/* Stands for a Qt 5 library: a module depending on it must be skipped. */
int fake_qt5_function(void)
{
	return 5;
}
