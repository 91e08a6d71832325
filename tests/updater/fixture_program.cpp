// The smallest program with the product's version note: the tests' stand-in for a downloaded update.
int main() { return 0; }
