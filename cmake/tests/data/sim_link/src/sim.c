/* Returns the constant 1, so its result differs from lib_value's. */
int sim_value(void) { return 1; }
