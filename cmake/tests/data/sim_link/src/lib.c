/* Returns the constant 2, unlike sim_value, which returns 1. */
int lib_value(void) { return 2; }
