// arcdir ARCHIVE: the whole command line is the archive's name.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "listing.h"

int main(int argc, char** argv) {
    // A closed pipe ends the listing quietly, even if the parent ignored SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    BufferedOutput out(STDOUT_FILENO);
    BufferedOutput errors(STDERR_FILENO);
    return listing::RunListing(listing::CommandTail(arguments), out, isatty(STDOUT_FILENO) != 0, errors);
}
