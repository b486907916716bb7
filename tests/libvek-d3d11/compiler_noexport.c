/* A compiler library without its entry point. */
int d3dcompiler_fixture_version(void)
{
	return 48;
}
