// Writes the udev rule made from the product table to the file given (or standard output).
// Usage: korvan_udev_rule [FILE]

#include <cstdio>
#include <fstream>
#include <iostream>

#include "UdevRule.h"

int main (int argc, char** argv)
{
    const auto text = udev::makeRules();
    if (argc < 2)
    {
        std::cout << text;
        return 0;
    }
    std::ofstream out (argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (! out)
    {
        std::fprintf (stderr, "korvan_udev_rule: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
