// quorvex: the viewer's entry point. The command line is parsed before the
// toolkit starts, so that modes without a display can branch off after the
// parsing. Misuse that the library reports as ProgramExit ends the program
// here, with its message and a failure status.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "kestory/core/distributed.hpp"
#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"
#include "kestory/core/recordloop.hpp"
#include "kestory/visualiser/batch.hpp"
#include "kestory/visualiser/batch_follow.hpp"
#include "kestory/visualiser/mainframe.hpp"
#include "kestory/visualiser/vtkwarnings.hpp"
#ifdef QUORVEX_MPI
#include "kestory/mpi/mpi_distribution.hpp"
#endif
#include "quorvex/cmdline.hpp"
#include "quorvex/progress.hpp"

namespace {

// The view the command line names (the window's defaults for options not given).
kestory::visualiser::BatchRequest view_request(const quorvex::CommandLine& cl) {
    const auto& args = cl.args;
    kestory::visualiser::BatchRequest r;
    r.fdir = args.at("fdir");
    r.field = args.at("field");
    if (!args.at("plottype").empty()) r.plottype = args.at("plottype");
    r.normal = args.at("normal");
    r.component = args.at("component");
    r.rec = cl.rec;
    r.time = cl.time;
    r.recwidth = cl.recwidth;
    r.bin = cl.bin;
    r.binwidth = cl.binwidth;
    r.compare_fdir = args.at("compare_fdir");
    r.contour_of = args.at("run");
    return r;
}

// Runs a command-line action: an error is one line on stderr and a failing
// exit status; a program exit goes on to main, which knows its status.
template <class Action>
int reporting_errors(Action action) {
    try {
        action();
        return EXIT_SUCCESS;
    } catch (const kestory::ProgramExit&) {
        throw;
    } catch (const std::exception& e) {
        std::cerr << "quorvex: error: " << e.what() << std::endl;
        return EXIT_FAILURE;
    }
}

// While it lives, a slow read shows a bar on a terminal's stderr. The bar is
// erased before each diagnostic, so that none is printed on the bar's row, and
// when the reads are over, before anything else is printed.
class BatchProgress {
public:
    BatchProgress() {
        kestory::set_message_sink([this](const std::string& line) {
            bar_.finish();
            std::cout << line << '\n' << std::flush;
        });
    }
    ~BatchProgress() { kestory::set_message_sink({}); }
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

private:
    quorvex::ProgressBar bar_{std::cerr, ::isatty(STDERR_FILENO) == 1, quorvex::progress_delay()};
    kestory::RecordProgressScope progress_{[this](long done, long total) { bar_.update(done, total); }};
};

// Writes the requested files of one view on the newest records, again as new
// records land, and prints their paths after each write.
int follow_batch(const quorvex::CommandLine& cl, const kestory::visualiser::BatchRequest& r) {
    kestory::visualiser::FollowOptions options;
    options.interval = std::chrono::milliseconds(static_cast<long>(cl.follow_interval * 1000.0));
    options.updates = cl.follow_updates;
    return reporting_errors([&] {
        kestory::visualiser::follow_batch(r, options, [](const std::vector<std::string>& written) {
            for (const std::string& path : written) std::cout << "Wrote " << path << std::endl;
        });
    });
}

// Writes the requested files of one view and prints their paths.
void write_batch(const kestory::visualiser::BatchRequest& r) {
    std::vector<std::string> written;
    {
        BatchProgress progress;
        written = kestory::visualiser::run_batch(r);
    }
    for (const std::string& path : written) std::cout << "Wrote " << path << std::endl;
}

#ifdef QUORVEX_MPI
// Under mpirun every process reads its block of the records and the first
// writes the files and reports; the others print nothing, and every process
// ends with the same status (the error is agreed on, so it is printed once).
int write_batch_distributed(const kestory::visualiser::BatchRequest& r, std::shared_ptr<kestory::Distribution> world) {
    const kestory::DistributionScope scope(world);
    const bool first = world->rank() == 0;
    if (!first) kestory::set_verbosity(0);
    try {
        kestory::agree_on_outcome(*world, [&] { write_batch(r); });
        return EXIT_SUCCESS;
    } catch (const kestory::ProgramExit& e) {
        if (first) std::cout << e.what() << std::endl;
        return EXIT_FAILURE;
    } catch (const std::exception& e) {
        if (first) std::cerr << "quorvex: error: " << e.what() << std::endl;
        return EXIT_FAILURE;
    }
}
#endif

int run_batch(const quorvex::CommandLine& cl) {
    const auto& args = cl.args;
    kestory::visualiser::BatchRequest r = view_request(cl);
    r.figure = args.at("savefigure");
    r.csv = args.at("writedatacsv");
    r.script = args.at("writescript");
    r.errors = !args.at("errors").empty();
#ifdef QUORVEX_MPI
    // Refused as a command line is, so that it is printed once.
    if (cl.follow && kestory::started_by_mpi_launcher())
        throw quorvex::ParserExit{EXIT_FAILURE, "quorvex: error: --follow runs in one process: start it without mpirun\n", true};
#endif
    if (cl.follow) return follow_batch(cl, r);
#ifdef QUORVEX_MPI
    const kestory::MpiSession mpi;
    if (mpi.world()) return write_batch_distributed(r, mpi.world());
#endif
    return reporting_errors([&] { write_batch(r); });
}

// Prints the fields of the directory, one per line.
int list_fields(const quorvex::CommandLine& cl) {
    return reporting_errors([&] {
        for (const std::string& line : kestory::visualiser::field_listing(cl.args.at("fdir"))) std::cout << line << '\n';
    });
}

// Parses the command line and opens the viewer on the directory, or writes one view in batch mode.
int run_visualiser(int argc, char** argv) {
    const auto cl = quorvex::parse_command_line(argc, argv, std::string("quorvex ") + QUORVEX_VERSION);
    if (!cl.args.at("quiet").empty()) kestory::set_verbosity(0);
    kestory::visualiser::drop_vtk_warnings();
    if (cl.list_fields) return list_fields(cl);
    if (cl.batch) return run_batch(cl);
    const std::string& compare_fdir = cl.args.at("compare_fdir");
    if (!cl.view_given) return kestory::visualiser::run_mainframe(cl.args.at("fdir"), std::nullopt, compare_fdir);
    try {
        return kestory::visualiser::run_mainframe(cl.args.at("fdir"), view_request(cl), compare_fdir);
    } catch (const kestory::visualiser::BatchError& e) {
        std::cerr << "quorvex: error: " << e.what() << std::endl;
        return EXIT_FAILURE;
    }
}

// Under mpirun, whether this is not the first process (its rank, from the launcher's environment):
// a command line refused by all processes is reported by the first alone.
bool launched_as_other_process() {
    for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"})
        if (const char* rank = std::getenv(name)) return std::string(rank) != "0";
    return false;
}

// A command line every process refuses alike is reported by the first alone.
// Under MPI all processes leave together: mpirun ends the whole job when one
// process exits with a failure, which could be before the first has printed.
int report_parser_exit(const quorvex::ParserExit& e) {
#ifdef QUORVEX_MPI
    if (kestory::started_by_mpi_launcher()) {
        const kestory::MpiSession mpi;
        if (const auto world = mpi.world()) {
            if (world->rank() == 0) (e.to_stderr ? std::cerr : std::cout) << e.text << std::flush;
            long printed = 1;
            world->max_all(std::span<long>(&printed, 1));
            return e.status;
        }
    }
#endif
    if (launched_as_other_process()) return e.status;
    (e.to_stderr ? std::cerr : std::cout) << e.text << std::flush;
    return e.status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run_visualiser(argc, argv);
    } catch (const quorvex::ParserExit& e) {
        return report_parser_exit(e);
    } catch (const kestory::ProgramExit& e) {
        std::cout << e.what() << std::endl;
        return EXIT_FAILURE;
    }
}
