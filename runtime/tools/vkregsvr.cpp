// Placeholder until the registration tool lands.
int main() { return 2; }
