// Source of the object library that holds the test programs' precompiled
// header; the header is all it is for.
