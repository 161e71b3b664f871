#include <cstdio>

int main()
{
    std::puts("vrel: not built yet");
    return 0;
}
