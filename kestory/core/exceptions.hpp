#pragma once
// The library's error kinds. Catalogues catch the specific kinds per entry;
// the exception text names the file and, where known, the line, record or bin.
#include <stdexcept>
#include <string>

namespace kestory {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A field's input files are missing or unusable.
struct DataNotAvailable : Error { using Error::Error; };
// A catalogue found none of its marker files, or the detection found nothing.
struct NoResultsInDir : Error { using Error::Error; };
// Two combined inputs do not match, or a file is of the wrong kind.
struct DataMismatch : Error { using Error::Error; };
// The source of the VMD trajectory converter is missing.
struct ScriptMissing : Error { using Error::Error; };
// A read asks for a record outside 0 ... maxrec.
struct OutsideRecRange : Error { using Error::Error; };

// A file could not be opened, read or written (Python: OSError).
struct FileError : Error { using Error::Error; };
// A file that should be there is not (Python: FileNotFoundError).
struct FileNotFound : FileError { using FileError::FileError; };
// A file's content is malformed or does not fit its description (Python: ValueError).
struct FormatError : Error { using Error::Error; };
// A header line with fewer than three fields (Python: IndexError).
struct HeaderLineError : FormatError { using FormatError::FormatError; };
// Looking up a name the header does not define; callers use it for defaults
// (Python: an AttributeError that is also a KeyError).
struct HeaderKeyError : Error { using Error::Error; };

// A reader asked for an operation its source does not have (Python: AttributeError).
struct MissingOperation : Error { using Error::Error; };

// Misuse that the controls cannot produce. The library never ends the process
// itself: it throws this, and the program (or Python, as SystemExit) ends.
struct ProgramExit : std::exception {
    explicit ProgramExit(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
private:
    std::string message_;
};

[[noreturn]] inline void end_program(const std::string& message) { throw ProgramExit(message); }

}  // namespace kestory
