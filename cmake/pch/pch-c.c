/* Gives the set's target a C language, so C files of its users find a C
 * precompiled header. */
int vek_pch_c_unused;
