/*
 * Puts includes, macro calls, stringizing, pasting, conditionals and a continued line into one
 * small input.
 */
#include "a.h"
#include "sub/c.h"
#include <system.h>
#define MUL(a, b) ((a) * (b))
#define STR(x) #x
#define CAT(a, b) a##b
#if defined(A) && A > 0
int x = MUL(ADD(1, 2), B(3));
#elif 0
int never;
#else
int other;
#endif
#ifdef C
const char *s = STR(hello) C;
#endif
#undef MUL
// CAT pastes na and me into name; MUL is undefined by now and stays as written.
int CAT(na, me) = MUL(1, 2);
/* comment */ // line comment
float f = 1.5e3f + 0x1F + 'c';
line \
continued
