// Writes the AppStream metainfo: the template given with the product table's USB ids put in place of its marker.
// Usage: korvan_metainfo TEMPLATE FILE

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Metainfo.h"

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "Usage: korvan_metainfo TEMPLATE FILE\n");
        return 2;
    }
    std::ifstream in (argv[1], std::ios::binary);
    const std::string metainfoTemplate ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (! in)
    {
        std::fprintf (stderr, "korvan_metainfo: cannot read %s\n", argv[1]);
        return 1;
    }
    const auto text = appstream::fillTemplate (metainfoTemplate);
    if (! text)
    {
        std::fprintf (stderr, "korvan_metainfo: %s needs the line \"%s\" exactly once\n", argv[1],
                      appstream::kProvidesMarker);
        return 1;
    }
    std::ofstream out (argv[2], std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    if (! out)
    {
        std::fprintf (stderr, "korvan_metainfo: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
