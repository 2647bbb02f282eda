// VelmarUtil entry point. Until the command dispatcher exists, it prints usage.
#include <cstdio>

int main(int argc, char **)
{
    std::puts("VelmarUtil: content tools for the Velmar asset database.");
    std::puts("usage: VelmarUtil <command> [arguments]");
    return argc > 1 ? 0 : 255;
}
