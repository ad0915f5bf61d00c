#include <cstdio>
int main() { std::puts("terralyn"); return 0; }
