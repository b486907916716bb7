#include "self.h"
#if 1
#ifdef X
#else
#endif
#define F(a,
#include "missing.h"
#if
int a = F(1;
/* open