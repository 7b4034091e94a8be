// drumlib project <folder> | largest <folder>: writes "Rizuvod Evadare" into the folder.
#include "DrumLibraryWriter.h"

#include <cstdio>
#include <cstring>

// Exits with 2 for a bad command line, 1 when writing fails, and 0 after printing the written
// folder's path. writeLibrary gets default Faults, so the files come out undamaged.
int main (int argc, char** argv)
{
    if (argc != 3 || (std::strcmp (argv[1], "project") != 0 && std::strcmp (argv[1], "largest") != 0))
    {
        std::fprintf (stderr, "usage: drumlib project|largest <folder>\n");
        return 2;
    }
    const bool project = std::strcmp (argv[1], "project") == 0;
    const auto written = korvalune::drumlib::writeLibrary (
        argv[2], project ? korvalune::drumlib::projectLibrary() : korvalune::drumlib::largestLibrary());
    if (written.empty())
    {
        std::fprintf (stderr, "drumlib: could not write the library into %s\n", argv[2]);
        return 1;
    }
    std::printf ("%s\n", written.c_str());
    return 0;
}
