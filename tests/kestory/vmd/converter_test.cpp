/*
 * Tests VmdReformat, which reads np and the domain from a results directory's simulation_header
 * and runs a Fortran converter built with mpif90 to turn the raw float frames of vmd_temp.dcd into
 * vmd_out.dcd. The tests also cover run_process and check_exit. Conversion sets up a results
 * directory whose name has blanks and quotes, a script folder and a private XDG_CACHE_HOME, so
 * builds can be counted per test. Tests that compile are skipped when mpif90 is missing. The
 * checks cover header parsing, the byte layout of the DCD, an exact round trip of the positions,
 * one build per source text, and failures that name the program and leave only the two input
 * files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "kestory/core/exceptions.hpp"
#include "kestory/molecules/vmdreader.hpp"
#include "kestory/vmd/process.hpp"
#include "kestory/vmd/vmdreformat.hpp"
#include "testdirs.hpp"

using namespace kestory;
using qvtest::MessageCapture;
using qvtest::TempDir;
namespace fs = std::filesystem;

namespace {

// run_process throws FileNotFound for a program it cannot find, so that case means there is no
// compiler rather than an error.
bool have_mpif90() {
    try {
        return run_process({"mpif90", "--version"}).status == 0;
    } catch (const FileNotFound&) {
        return false;
    }
}

// This is a macro, not a function, because GTEST_SKIP has to return from the test body that uses
// it.
#define REQUIRE_MPIF90() \
    if (!have_mpif90()) GTEST_SKIP() << "mpif90 is not on PATH (Debian: openmpi-bin, libopenmpi-dev, gfortran)"

// Sets an environment variable for one test.
struct ScopedEnv {
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The previous value is saved before it is overwritten, so the destructor can put it back,
        // or unset the variable if it had none.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // Only the pointer is kept, so the name must outlive the object; both uses here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// domain_first and domain_after put the domain lines before or after the globalnp line, because
// VmdReformat looks for the domain only after that line.
std::string header_text(long np, const std::string& domain_first = "", const std::string& domain_after = "") {
    return domain_first + "Number of molecules ;  globalnp ; " + std::to_string(np) + "\n" + domain_after;
}

const std::string kDomain =
    "Processors in x ;  npx ; 1\nProcessors in y ;  npy ; 1\nProcessors in z ;  npz ; 1\n"
    "Domain in x ;  globaldomain(1)  ; 10.0\nDomain in y ;  globaldomain(2)  ; 20.0\n"
    "Domain in z ;  globaldomain(3)  ; 5.5\n";

std::vector<float> random_frames(long np, long frames) {
    // The fixed seed gives every run the same frames, with three coordinates per molecule per
    // frame.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(-5.0f, 5.0f);
    std::vector<float> v(static_cast<std::size_t>(3 * np * frames));
    for (float& x : v) x = u(gen);
    return v;
}

// drop_bytes cuts the tail so the file is no longer whole frames. For example, np 5 with 2 frames
// is 30 floats or 120 bytes, and dropping 4 leaves 116.
void write_floats(const std::string& path, const std::vector<float>& v, std::size_t drop_bytes = 0) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4 - drop_bytes));
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

template <class T>
T at(const std::string& bytes, std::size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// A results directory (its name has blanks and quotes), a script folder with
// the library's converter, and a private converter cache.
struct Conversion {
    explicit Conversion(long np_ = 7, long frames_ = 4, const std::string& converter = "")
        : np(np_), frames(frames_), cache_env("XDG_CACHE_HOME", cache.path()) {
        fdir = root.path() + "my \"run\" 'one'/";
        fs::create_directory(fdir);
        qvtest::write_text(fdir + "simulation_header", header_text(np, "", kDomain));
        raw = random_frames(np, frames);
        write_floats(fdir + "vmd_temp.dcd", raw);
        scripts = root.path() + "scripts dir/";
        fs::create_directory(scripts);
        // An empty converter means the library's own source is copied in; any other text replaces
        // it, so tests can build broken or trivial programs.
        if (converter.empty()) fs::copy_file(vmd_data_dir() + "vmd_reformat.f90", scripts + "vmd_reformat.f90");
        else qvtest::write_text(scripts + "vmd_reformat.f90", converter);
    }
    long np, frames;
    TempDir root, cache;
    ScopedEnv cache_env;
    std::string fdir, scripts;
    std::vector<float> raw;
    // Holds the diagnostics, which the caching test counts as "Compiling " lines.
    MessageCapture messages;
};

// Passes only if run throws a library Error whose text contains every piece; a normal return is
// recorded as a failure.
void expect_failure_names(const std::function<void()>& run, const std::vector<std::string>& pieces) {
    try {
        run();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        for (const auto& p : pieces) EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
    }
}

}  // namespace

TEST(VmdReformat, HeaderScanAndCommandLine) {
    TempDir dir;
    MessageCapture quiet;
    qvtest::write_text(dir / "simulation_header", header_text(4000, "", kDomain));
    const VmdReformat r(dir.path());
    EXPECT_EQ(r.np, 4000);
    EXPECT_EQ(r.outname(), "vmd_out.dcd");
    // The domain lengths are passed as the header's own text ("10.0"), after the directory, the
    // raw file name and np.
    EXPECT_EQ(r.converter_args("./vmd_reformat.exe"),
              (std::vector<std::string>{"./vmd_reformat.exe", dir.path(), "vmd_temp.dcd", "4000", "10.0", "20.0", "5.5"}));
}

TEST(VmdReformat, HeadersItCannotUseNameTheHeader) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The domain is looked for after the globalnp line only.
        {header_text(10, kDomain), "\"globaldomain(1)\" after its globalnp line"},
        {kDomain, "\"globalnp\""},
        {header_text(0, "", kDomain), "globalnp \"0\""},
        {header_text(10, "", "Domain in x ;  globaldomain(1)  ; ten\n"), "globaldomain(1) \"ten\""},
    };
    for (const auto& [header, says] : cases) {
        TempDir dir;
        MessageCapture quiet;
        qvtest::write_text(dir / "simulation_header", header);
        // The constructor alone reads the header, so merely building one must throw.
        expect_failure_names([&] { VmdReformat r(dir.path()); }, {dir / "simulation_header", says});
    }
}

TEST(VmdReformat, MissingConverterSourceIsScriptMissing) {
    TempDir dir, scripts;
    MessageCapture messages;
    qvtest::write_text(dir / "simulation_header", header_text(10, "", kDomain));
    // scripts is an empty folder, so the missing source is found when the object is built, before
    // any reformat.
    EXPECT_THROW(VmdReformat(dir.path(), "vmd_temp.dcd", scripts.path()), ScriptMissing);
    EXPECT_TRUE(messages.saw("Error -- vmd_reformat.f90 is missing from " + scripts.path()));
}

TEST(VmdReformat, DcdReadsBackToTheRawFramesExactly) {
    REQUIRE_MPIF90();
    Conversion c;
    const fs::path cwd = fs::current_path();
    VmdReformat r(c.fdir, "vmd_temp.dcd", c.scripts);
    r.reformat();
    EXPECT_TRUE(r.Reformatted);
    // reformat must leave the caller's working directory as it found it.
    EXPECT_EQ(fs::current_path(), cwd);

    VMDReader reader(c.fdir, "vmd_out");
    ASSERT_EQ(reader.maxrec(), c.frames - 1);
    const Positions pos = reader.read_pos(0, c.frames - 1);
    // raw holds x for all molecules, then y, then z, frame by frame, so the index is (f*3+a)*np+m.
    // For example, with np 7, frame 1, y (a 1) and molecule 2 give (3+1)*7+2 = 30.
    for (long f = 0; f < c.frames; ++f)
        for (long a = 0; a < 3; ++a)
            for (long m = 0; m < c.np; ++m)
                ASSERT_EQ(pos(m, a, f), c.raw[static_cast<std::size_t>((f * 3 + a) * c.np + m)]) << f << a << m;
    // A successful run leaves no temporary ".incomplete" file behind.
    for (const auto& e : fs::directory_iterator(c.fdir)) EXPECT_EQ(e.path().filename().string().find(".incomplete"), std::string::npos);
}

TEST(VmdReformat, ARelativeResultsDirectoryIsTheCallersNotTheConvertersOwn) {
    REQUIRE_MPIF90();
    Conversion c(4, 2);
    const Chdir at_root(c.root.path());
    // The relative name is resolved against the caller's directory, root, and not against wherever
    // the converter runs.
    VmdReformat r("my \"run\" 'one'/", "vmd_temp.dcd", c.scripts);
    r.reformat();
    EXPECT_EQ(VMDReader(c.fdir, "vmd_out").maxrec(), 1);
}

TEST(VmdReformat, DcdRecordsHaveTheStandardLayout) {
    REQUIRE_MPIF90();
    Conversion c(3, 2);
    VmdReformat r(c.fdir, "vmd_temp.dcd", c.scripts);
    r.reformat();
    const std::string d = slurp(c.fdir + "vmd_out.dcd");
    // Fortran records are framed by 4-byte length markers. That gives 92 bytes for the header
    // record (84 + 8), 92 for the title record (4 + 80 + 8) and 12 for the atom count. Each frame
    // is a 56-byte cell record (48 + 8) plus three coordinate records of 3 floats + 8 bytes.
    ASSERT_EQ(d.size(), 92u + 92u + 12u + 2u * (56u + 3u * (12u + 8u)));
    EXPECT_EQ(at<std::int32_t>(d, 0), 84);
    EXPECT_EQ(d.substr(4, 4), "CORD");
    EXPECT_EQ(at<std::int32_t>(d, 8), 2);            // frames
    EXPECT_EQ(at<std::int32_t>(d, 8 + 4 * 10), 1);   // unit cell with every frame
    EXPECT_EQ(at<std::int32_t>(d, 8 + 4 * 19), 24);  // CHARMM version
    EXPECT_EQ(at<std::int32_t>(d, 88), 84);
    EXPECT_EQ(at<std::int32_t>(d, 92), 84);
    // At 92 is the title record's opening marker: 84 bytes, a count and one 80-byte line.
    EXPECT_EQ(at<std::int32_t>(d, 96), 1);  // one title line
    // The atom-count record is 4 + 4 + 4 bytes, so the first frame starts at 196.
    EXPECT_EQ(at<std::int32_t>(d, 184), 4);
    EXPECT_EQ(at<std::int32_t>(d, 188), 3);  // atoms
    // First frame: the unit cell (a, gamma, b, beta, alpha, c), then x.
    const std::size_t cell = 196;
    // Six doubles make 48 bytes; a sits at +4, b two doubles later at +20 and c at +44, with the
    // closing marker at +52.
    EXPECT_EQ(at<std::int32_t>(d, cell), 48);
    EXPECT_EQ(at<double>(d, cell + 4), 10.0);
    EXPECT_EQ(at<double>(d, cell + 4 + 16), 20.0);
    EXPECT_EQ(at<double>(d, cell + 4 + 40), 5.5);
    EXPECT_EQ(at<std::int32_t>(d, cell + 52), 48);
    // The x record holds 3 floats of 4 bytes, so 12, with the first x right after the marker.
    EXPECT_EQ(at<std::int32_t>(d, cell + 56), 12);
    EXPECT_EQ(at<float>(d, cell + 60), c.raw[0]);
    EXPECT_EQ(at<std::int32_t>(d, cell + 72), 12);
}

TEST(VmdReformat, TheConverterIsBuiltOnceForEachSourceText) {
    REQUIRE_MPIF90();
    Conversion c(2, 1);
    const auto compiles = [&] {
        // rfind from position 0 is a prefix test.
        return std::count_if(c.messages.lines.begin(), c.messages.lines.end(),
                             [](const std::string& l) { return l.rfind("Compiling ", 0) == 0; });
    };
    VmdReformat(c.fdir, "vmd_temp.dcd", c.scripts).reformat();
    VmdReformat(c.fdir, "vmd_temp.dcd", c.scripts).reformat();
    EXPECT_EQ(compiles(), 1);
    // Appending a Fortran comment changes only the source text, which must be enough to cause a
    // second build.
    std::ofstream(c.scripts + "vmd_reformat.f90", std::ios::app) << "! changed\n";
    VmdReformat(c.fdir, "vmd_temp.dcd", c.scripts).reformat();
    EXPECT_EQ(compiles(), 2);
    EXPECT_TRUE(fs::is_directory(c.cache.path() + "quorvex/vmd_reformat"));
}

TEST(VmdReformat, FailedConversionsNameTheProgramAndLeaveNoTrajectory) {
    REQUIRE_MPIF90();
    struct Case {
        std::string name, converter;
        std::size_t drop_bytes;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"raw file not whole frames", "", 4, {"vmd_temp.dcd", "not a whole number of frames"}},
        {"compile error", "program broken\n  this is not fortran\nend program broken\n", 0,
         {"mpif90 exited with status", "vmd_reformat.f90"}},
        {"converter exits non-zero", "program quits\n  write (0, '(a)') 'giving up'\n  stop 3\nend program quits\n", 0,
         {"vmd_reformat exited with status 3", "giving up"}},
        {"converter writes nothing", "program idle\nend program idle\n", 0, {"wrote nothing"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Conversion c(5, 2, k.converter);
        // The raw file is rewritten 4 bytes short, so it is no longer a whole number of frames.
        if (k.drop_bytes) write_floats(c.fdir + "vmd_temp.dcd", c.raw, k.drop_bytes);
        // A stale output is planted so the loop below shows that a failed conversion removes it
        // too.
        qvtest::write_text(c.fdir + "vmd_out.dcd", "stale");
        expect_failure_names([&] { VmdReformat(c.fdir, "vmd_temp.dcd", c.scripts).reformat(); }, k.says);
        // Only the two inputs may remain; neither the stale output nor any temporary file
        // survives.
        for (const auto& e : fs::directory_iterator(c.fdir))
            EXPECT_TRUE(e.path().filename() == "simulation_header" || e.path().filename() == "vmd_temp.dcd") << e.path();
    }
}

TEST(VmdReformat, NoCompilerOnPathIsAnErrorNamingIt) {
    Conversion c(2, 1);
    TempDir empty;
    // Not skipped on a missing mpif90: PATH points at an empty folder so that no compiler can be
    // found, and this is set after Conversion has copied its files.
    const ScopedEnv path("PATH", empty.path());
    expect_failure_names([&] { VmdReformat(c.fdir, "vmd_temp.dcd", c.scripts).reformat(); }, {"mpif90"});
    EXPECT_FALSE(fs::exists(c.fdir + "vmd_out.dcd"));
}

TEST(Process, ArgumentsPassUnchangedAndTheChildHasItsOwnDirectory) {
    TempDir dir;
    const std::string odd = dir.path() + "a b \"c\" 'd' $HOME;";
    fs::create_directory(odd);
    const fs::path cwd = fs::current_path();
    // With "sh" as $0, the odd string arrives as $1 and printf prints it unchanged, so nothing
    // re-splits it. pwd shows the child's directory, compared with the canonical path because the
    // temp path may go through links.
    const ProcessResult r = run_process({"sh", "-c", "pwd; printf '%s\\n' \"$1\"", "sh", "x  $y 'z'"}, odd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, fs::canonical(odd).string() + "\nx  $y 'z'\n");
    EXPECT_EQ(fs::current_path(), cwd);
    // Prints 1 to 14, then exits with status 9.
    const ProcessResult failed = run_process({"sh", "-c", "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do echo $i; done; exit 9"});
    EXPECT_EQ(failed.status, 9);
    expect_failure_names([&] { check_exit(failed, "sh", "counting"); },
                         {"sh exited with status 9 while counting", "\n3\n4\n"});
    try {
        check_exit(failed, "sh", "counting");
    } catch (const FileError& e) {
        // 2 falls outside the last twelve lines, so it must be absent.
        EXPECT_EQ(std::string(e.what()).find("\n2\n"), std::string::npos) << "only the last twelve lines";
    }
    EXPECT_THROW(run_process({"no-such-program-quorvex"}), FileNotFound);
}
