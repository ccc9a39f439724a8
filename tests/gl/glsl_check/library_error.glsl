
// ---- a library with a fault on its fourth line ----
float twice(float x) { return 2.0 * x; }
float broken(float x) { return x +; }
// ---- end ----
