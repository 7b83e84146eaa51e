// arcscan [OPTIONS] ARCHIVE...: the entries of archives with their details.
#include <unistd.h>

#include <csignal>

#include "options.h"

int main(int argc, char** argv) {
    // A closed pipe ends the listing quietly, even if the parent ignored SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    BufferedOutput out(STDOUT_FILENO);
    BufferedOutput errors(STDERR_FILENO);
    return scan::Main(argc, argv, out, errors);
}
