// A program that does nothing. bench/wine_vs_linux.sh times it under Wine:
// what every Windows program pays there before its first instruction of its
// own (loading Wine, the system libraries and the C runtime).
int main() { return 0; }
