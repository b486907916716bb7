/* Calls a function that no library provides: loading it fails. */
int probe_missing_function(void);

__attribute__((visibility("default"))) int probe_unresolved(void)
{
	return probe_missing_function();
}
