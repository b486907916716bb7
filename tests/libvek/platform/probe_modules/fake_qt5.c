/* Stands in for a Qt 5 library: only its name matters to the probe. */
__attribute__((visibility("default"))) int fake_qt5_marker(void)
{
	return 5;
}
