/* A library that exports none of the back-end entry points. */

extern "C" __attribute__((visibility("default"))) int test_backend_empty(void)
{
	return 0;
}
