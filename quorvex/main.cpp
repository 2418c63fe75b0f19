// quorvex: the viewer's entry point. Misuse that the library reports as
// ProgramExit ends the program here, with its message and a failure status.
#include <cstdlib>
#include <iostream>
#include <string>

#include "kestory/exceptions.hpp"
#include "kestory/postproc.hpp"

int main(int argc, char** argv) {
    try {
        std::string fdir = "./";
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--version") {
                std::cout << "quorvex " << QUORVEX_VERSION << "\n";
                return EXIT_SUCCESS;
            }
            if ((arg == "-d" || arg == "--fdir") && i + 1 < argc) {
                fdir = argv[++i];
            } else if (arg.rfind("--fdir=", 0) == 0) {
                fdir = arg.substr(7);
            } else {
                std::cerr << "usage: quorvex [-d FDIR] [--version]\n";
                return 2;
            }
        }
        kestory::All_PostProc catalogue(fdir);  // prints each source's listing
        std::cout << "quorvex " << QUORVEX_VERSION << ": " << catalogue.plotlist.size() << " fields in " << fdir
                  << "\nThe viewer window is not part of this build yet; use the kestory Python package.\n";
        return EXIT_SUCCESS;
    } catch (const kestory::NoResultsInDir&) {
        std::cout << "No results in this directory." << std::endl;
        return EXIT_FAILURE;
    } catch (const kestory::ProgramExit& e) {
        std::cout << e.what() << std::endl;
        return EXIT_FAILURE;
    }
}
