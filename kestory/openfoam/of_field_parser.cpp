#include "kestory/openfoam/of_field_parser.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

#include <fast_float/fast_float.h>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

// --- byte lines ----------------------------------------------------------------------

struct FoamLines::Buffer {
    explicit Buffer(std::size_t n, std::size_t room = 0)
        : size(n), capacity(std::max(n, room)), data(capacity ? static_cast<char*>(allocate_bytes(capacity)) : nullptr) {}
    ~Buffer() {
        if (data) release_bytes(data, capacity);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    std::size_t size;  // bytes of the file
    std::size_t capacity;
    char* data;
};

FoamLines::FoamLines(std::shared_ptr<const Buffer> buf, std::string name) : buf_(std::move(buf)), name_(std::move(name)) {
    starts_.push_back(0);
}

std::optional<FoamLines> FoamLines::read(const std::string& path, Scratch* scratch) {
    auto file = InputFile::open(path);
    if (!file) return std::nullopt;
    const auto size = static_cast<std::size_t>(file->size());
    std::shared_ptr<Buffer> buf;
    if (scratch && scratch->buf_ && scratch->buf_.use_count() == 1 && scratch->buf_->capacity >= size) {
        buf = scratch->buf_;
        buf->size = size;
    } else {
        if (scratch) scratch->buf_.reset();  // back to the allocator before a bigger one is taken
        // Room for a record a little larger than this one (time directories differ by a few digits).
        buf = std::make_shared<Buffer>(size, scratch ? size + size / 16 : 0);
        if (scratch) scratch->buf_ = buf;
    }
    file->read_at(buf->data, size, 0);
    return FoamLines(std::move(buf), path);
}

FoamLines FoamLines::from_text(std::string_view text, std::string name) {
    auto buf = std::make_shared<Buffer>(text.size());
    if (!text.empty()) std::memcpy(buf->data, text.data(), text.size());
    return FoamLines(std::move(buf), std::move(name));
}

std::string_view FoamLines::text() const { return {buf_->data, buf_->size}; }

void FoamLines::index_to(std::size_t line) const {
    while (!complete_ && starts_.size() <= line + 1) {
        const std::size_t from = starts_.back();
        const void* nl = from < buf_->size ? std::memchr(buf_->data + from, '\n', buf_->size - from) : nullptr;
        if (!nl) {
            complete_ = true;
            if (from < buf_->size) starts_.push_back(buf_->size);  // a last line without line end
            break;
        }
        starts_.push_back(static_cast<std::size_t>(static_cast<const char*>(nl) - buf_->data) + 1);
        if (starts_.back() == buf_->size) complete_ = true;
    }
}

void FoamLines::index_all() const { index_to(std::numeric_limits<std::size_t>::max() - 2); }

std::size_t FoamLines::size() const {
    index_all();
    return starts_.size() - 1;
}

bool FoamLines::has_line(std::size_t i) const {
    index_to(i);
    return i + 1 < starts_.size();
}

std::size_t FoamLines::line_start(std::size_t i) const {
    index_to(i);
    return i < starts_.size() ? starts_[i] : buf_->size;
}

std::string_view FoamLines::line(std::size_t i) const {
    if (!has_line(i)) return {};
    return text().substr(starts_[i], starts_[i + 1] - starts_[i]);
}

std::size_t FoamLines::line_of(std::size_t offset) const {
    while (!complete_ && starts_.back() <= offset) index_to(starts_.size() + 1024);
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

std::string FoamLines::where(std::size_t line) const { return name_ + ":" + std::to_string(line + 1); }

// --- small text helpers ------------------------------------------------------------

namespace foam {

namespace {
// Space, \t, \n, \v, \f, \r.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the valid UTF-8 sequence at p (0 when it does not decode).
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    const unsigned c = p[0];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || static_cast<std::size_t>(end - p) < n) return 0;
    if (n == 2 && c < 0xc2) return 0;  // overlong
    for (std::size_t i = 1; i < n; ++i)
        if ((p[i] & 0xc0) != 0x80) return 0;
    return n;
}
}  // namespace

std::string decodable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    auto* end = p + text.size();
    while (p < end) {
        const std::size_t n = utf8_length(p, end);
        if (n == 0) {
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
    }
    return out;
}

std::string_view strip(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string header_class(const FoamLines& lines, std::size_t max_lines) {
    for (std::size_t i = 0; i < max_lines && lines.has_line(i); ++i) {
        std::string_view s = strip(lines.line(i));
        if (s.substr(0, 5) != "class" || s.size() < 6 || !is_blank(s[5])) continue;
        s = strip(s.substr(5));
        if (!s.empty() && s.back() == ';') s.remove_suffix(1);
        return decodable(strip(s));
    }
    return {};
}

// --- the scanner -------------------------------------------------------------------

namespace {

constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The numbers solvers write ("-0.0318851", "1.5e-05") at a fraction of a
// general parse's cost: at most 19 digits whose value is below 2^53, scaled by
// at most 10^22, is one exact product or quotient of two doubles and so
// correctly rounded, as fast_float's result. Nothing (nullptr) for any other
// form, which the general parse then takes.
[[gnu::always_inline]] inline const char* plain_decimal(const char* p, const char* end, double& v) {
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    std::uint64_t digits = 0;
    int count = 0;
    const char* const first = p;
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
    if (p == first) return nullptr;
    count = static_cast<int>(p - first);
    int scale = 0;
    if (p < end && *p == '.') {
        const char* const fraction = ++p;
        while (p < end && static_cast<unsigned char>(*p - '0') < 10) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
        if (p == fraction) return nullptr;
        scale = -static_cast<int>(p - fraction);
        count += static_cast<int>(p - fraction);
    }
    if (count > 19) return nullptr;  // the digits may have overflowed
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool down = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        const char* const exponent = p;
        int e = 0;
        while (p < end && static_cast<unsigned char>(*p - '0') < 10 && p - exponent < 4) e = e * 10 + (*p++ - '0');
        if (p == exponent || (p < end && static_cast<unsigned char>(*p - '0') < 10)) return nullptr;
        scale += down ? -e : e;
    }
    if (digits > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return nullptr;
    const double m = static_cast<double>(digits);
    v = scale < 0 ? m / exact_powers_of_ten[-scale] : m * exact_powers_of_ten[scale];
    if (negative) v = -v;
    return p;
}

// Reads numbers and punctuation from a byte range; every failure names the
// file and line. Bytes that do not decode count as blank space.
class Scanner {
public:
    Scanner(const FoamLines& lines, std::size_t pos, std::size_t limit)
        : lines_(&lines), base_(lines.text().data()), p_(base_ + pos), end_(base_ + std::min(limit, lines.text().size())) {}

    std::size_t pos() const { return static_cast<std::size_t>(p_ - base_); }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
    bool at_end() { skip_space(); return p_ >= end_; }

    void skip_space() {
        while (p_ < end_) {
            const char c = *p_;
            if (is_blank(c)) {
                ++p_;
            } else if (static_cast<unsigned char>(c) >= 0x80 &&
                       utf8_length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_)) == 0) {
                ++p_;
            } else {
                break;
            }
        }
    }
    // The next byte after blank space, or -1 at the end.
    int look() {
        skip_space();
        return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
    }
    void advance() { ++p_; }
    bool peek(char c) {
        skip_space();
        return p_ < end_ && *p_ == c;
    }
    void expect(char c, const char* what) {
        skip_space();
        if (p_ >= end_) fail(std::string("ends where ") + what + " was expected (truncated?)");
        if (*p_ != c) fail(std::string("expected ") + what + ", found '" + printable(*p_) + "'");
        ++p_;
    }
    // Inlined into the list loops; only the rare general form pays a call.
    [[gnu::always_inline]] double number(const char* what) {
        skip_space();
        if (p_ < end_ && *p_ == '+') ++p_;
        double v = 0;
        if (const char* q = plain_decimal(p_, end_, v); q && ends_token(q)) {
            p_ = q;
            return v;
        }
        return general_number(what);
    }
    [[gnu::noinline]] double general_number(const char* what) {
        double v = 0;
        auto [q, ec] = fast_float::from_chars(p_, end_, v);  // correctly rounded, as std::from_chars, but fast
        if (ec != std::errc() || !ends_token(q)) bad_token(what);
        p_ = q;
        return v;
    }
    Label integer(const char* what) {
        skip_space();
        if (p_ < end_ && *p_ == '+') ++p_;
        Label v = 0;
        auto [q, ec] = std::from_chars(p_, end_, v);
        if (ec != std::errc() || !ends_token(q)) bad_token(what);
        p_ = q;
        return v;
    }
    // A piece parsed off the main thread fails without a location: finding the
    // line indexes the shared FoamLines, and the one-thread parse that follows
    // a failed piece gives the message anyway.
    void quiet() { quiet_ = true; }
    [[noreturn]] void fail(const std::string& message) const {
        if (quiet_) throw FormatError(message);
        throw FormatError(lines_->where_offset(std::min(pos(), lines_->text().size() ? lines_->text().size() - 1 : 0)) + ": " +
                          message);
    }

private:
    static std::string printable(char c) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return "\\x" + hex(c);
        return std::string(1, c);
    }
    static std::string hex(char c) {
        const char* d = "0123456789abcdef";
        const auto u = static_cast<unsigned char>(c);
        return {d[u >> 4], d[u & 15]};
    }
    bool ends_token(const char* q) const {
        return q >= end_ || is_blank(*q) || *q == ')' || *q == '(' || *q == ';';
    }
    [[noreturn]] void bad_token(const char* what) {
        if (p_ >= end_) fail(std::string("ends where ") + what + " was expected (truncated?)");
        if (*p_ == ')') fail(std::string("list closes where ") + what + " was expected");
        const char* q = p_;
        while (q < end_ && !is_blank(*q) && q - p_ < 24) ++q;
        fail(std::string("expected ") + what + ", found '" + decodable(std::string_view(p_, static_cast<std::size_t>(q - p_))) + "'");
    }

    const FoamLines* lines_;
    const char* base_;
    const char* p_;
    const char* end_;
    bool quiet_ = false;
};

template <class T>
T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::string count_text(std::size_t n, const char* unit) { return std::to_string(n) + " " + unit; }

}  // namespace

ListExtent open_list(const FoamLines& lines, std::size_t pos, std::size_t limit, const ValueKind& kind, bool binary,
                     const FoamArch& arch) {
    Scanner s(lines, pos, limit);
    const Label n = s.integer("the list's count");
    if (n < 0) s.fail("negative list count " + std::to_string(n));
    s.expect('(', "'(' opening the list");
    ListExtent list;
    list.count = static_cast<std::size_t>(n);
    list.data_begin = s.pos();
    const std::size_t per_entry = binary ? static_cast<std::size_t>(kind.width) *
                                               static_cast<std::size_t>(kind.integral ? arch.label_bytes : arch.scalar_bytes)
                                         : static_cast<std::size_t>(std::max(kind.width, 1));
    // In ASCII every value takes at least one byte, in binary exactly its width.
    if (list.count > s.remaining() / per_entry)
        s.fail("list count " + std::to_string(n) + " needs " + (binary ? "more bytes" : "more values") +
               " than the file holds (" + count_text(s.remaining(), "bytes left") + ")");
    return list;
}

namespace {

// Binary data must be followed directly by ")"; anything else means the count
// and the data disagree.
void close_binary(const FoamLines& lines, ListExtent& list, std::size_t bytes, std::size_t limit) {
    const std::size_t close = list.data_begin + bytes;
    if (close >= std::min(limit, lines.text().size()) || lines.text()[close] != ')')
        throw FormatError(lines.where_offset(list.data_begin) + ": binary list of " + std::to_string(list.count) +
                          " entries is not closed by ')' after its " + count_text(bytes, "bytes") +
                          ": the count and the data disagree");
    list.end = close + 1;
}

void close_ascii(Scanner& s, ListExtent& list) {
    s.skip_space();
    if (!s.at_end() && !s.peek(')'))
        s.fail("list holds more entries than its count " + std::to_string(list.count));
    s.expect(')', "')' closing the list");
    list.end = s.pos();
}

// --- large ASCII lists in pieces across threads -----------------------------------

// What one piece of a list's data gave: the entries that start before its end
// (for the last piece, all up to the list's ")").
template <class Out>
struct Piece {
    Out out;
    std::size_t count = 0;
    bool closed = false;   // met the list's ")" (or the end of the text)
    std::size_t stop = 0;  // where it stopped
    std::exception_ptr error;
};

template <class Out, class ParseEntry>
void parse_piece(const FoamLines& lines, std::size_t begin, std::size_t end, bool last, std::size_t limit, Piece<Out>& piece,
                 const ParseEntry& parse_entry) {
    try {
        Scanner s(lines, begin, limit);
        s.quiet();
        for (;;) {
            const int next = s.look();
            if (next < 0 || next == ')') {
                piece.closed = true;
                break;
            }
            if (!last && s.pos() >= end) break;
            parse_entry(s, piece.out);
            ++piece.count;
        }
        piece.stop = s.pos();
    } catch (...) {
        piece.error = std::current_exception();
    }
}

// fn(0) .. fn(count - 1) side by side, fn(0) on this thread.
template <class Fn>
void side_by_side(std::size_t count, const Fn& fn) {
    std::vector<std::jthread> threads;
    for (std::size_t k = 1; k < count; ++k) threads.emplace_back(fn, k);
    if (count > 0) fn(0);
}

unsigned piece_threads(const ListSplit& split) {
    if (split.parts) return split.parts;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Room for one piece's share of `rest` entries, with some to spare: growing
// copies what was parsed, and room reserved but never written is kept by the
// big-array allocator as if it were warm, so the next file would fault it in.
std::size_t piece_share(std::size_t rest, const ListSplit& split) {
    const std::size_t share = rest / piece_threads(split);
    return share + share / 8 + 64;
}

// Where the pieces of the remaining `remaining` entries from byte `begin` on
// start; fewer than two when splitting is not worth it.
std::vector<std::size_t> piece_starts(std::string_view text, std::size_t begin, std::size_t limit, std::size_t remaining,
                                      double bytes_per_entry, bool grouped, const ListSplit& split) {
    // Without entries read yet the list is taken to fill the rest of the text.
    const double left = static_cast<double>(limit - begin);
    const double estimate = bytes_per_entry > 0 ? std::min(bytes_per_entry * static_cast<double>(remaining), left) : left;
    const double most = estimate / static_cast<double>(std::max<std::size_t>(split.min_part_bytes, 1));
    const unsigned parts = static_cast<unsigned>(std::min<double>(piece_threads(split), most));
    std::vector<std::size_t> starts{begin};
    if (parts < 2) return starts;
    for (unsigned k = 1; k < parts; ++k) {
        const std::size_t nominal = begin + static_cast<std::size_t>(estimate * k / parts);
        const std::size_t at = piece_start(text, std::max(nominal, starts.back() + 1), limit, grouped);
        if (at >= limit) break;
        starts.push_back(at);
    }
    return starts;
}

// The remaining `remaining` entries of an ASCII list from byte `begin` on,
// in pieces parsed side by side; nothing when splitting is not worth it or the
// pieces do not add up to exactly those entries closed by ")" (the caller's
// one-thread parse then goes on and says what is wrong).
template <class Out, class ParseEntry>
std::optional<std::vector<Piece<Out>>> parse_in_pieces(const FoamLines& lines, std::size_t begin, std::size_t limit,
                                                       std::size_t remaining, double bytes_per_entry, bool grouped,
                                                       const ListSplit& split, const ParseEntry& parse_entry) {
    limit = std::min(limit, lines.text().size());
    const std::vector<std::size_t> starts = piece_starts(lines.text(), begin, limit, remaining, bytes_per_entry, grouped, split);
    if (starts.size() < 2) return std::nullopt;
    std::vector<Piece<Out>> pieces(starts.size());
    const auto run = [&](std::size_t k) {
        const bool last = k + 1 == starts.size();
        parse_piece(lines, starts[k], last ? limit : starts[k + 1], last, limit, pieces[k], parse_entry);
    };
    side_by_side(starts.size(), run);
    // The list ends in the first piece that met its ")"; pieces after it lie beyond the list.
    std::size_t total = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (pieces[k].error) return std::nullopt;
        total += pieces[k].count;
        if (pieces[k].closed) {
            pieces.resize(k + 1);
            if (total != remaining) return std::nullopt;
            return pieces;
        }
    }
    return std::nullopt;
}

// One entry of a scalar list, its values handed to store(c, v); `i` and `n`
// only for messages.
template <class Store>
void scalar_entry(Scanner& s, const ValueKind& kind, std::size_t i, std::size_t n, const Store& store) {
    const int next = s.look();
    if (next < 0) s.fail("file ends after " + std::to_string(i) + " of " + std::to_string(n) + " list entries (truncated)");
    if (next == ')') s.fail("list ends after " + std::to_string(i) + " entries, its count is " + std::to_string(n));
    if (kind.grouped) {
        if (next != '(') s.expect('(', "'(' opening an entry");
        s.advance();
    }
    for (std::size_t c = 0; c < static_cast<std::size_t>(kind.width); ++c) store(c, s.number("a number"));
    if (kind.grouped) {
        const int close = s.look();
        if (close < 0) s.fail("file ends inside entry " + std::to_string(i) + " (truncated)");
        if (close != ')') s.fail("entry " + std::to_string(i) + " holds more than " + std::to_string(kind.width) + " values");
        s.advance();
    }
}

std::size_t first_nonblank(Scanner s) {
    s.skip_space();
    return s.pos();
}

// Entries `first` to `n` of a scalar list, from byte `begin` on, parsed in
// pieces side by side straight into dst (no per-piece copies to gather). A
// piece's first entry number comes from counting entry openings before it (a
// group's "(", or a line end for one scalar per line); each piece then parses
// exactly its share and must end where the next one begins, which makes the
// values the one-thread parse's. Any other layout, or an error, gives nothing
// and the caller parses the general way. Else where the last entry ends.
std::optional<std::size_t> scalars_in_place(const FoamLines& lines, std::size_t begin, std::size_t limit, std::size_t first,
                                            std::size_t n, double per_entry, const ValueKind& kind, const ListSplit& split,
                                            double* dst, std::size_t stride) {
    const std::string_view text = lines.text();
    limit = std::min(limit, text.size());
    const std::vector<std::size_t> starts = piece_starts(text, begin, limit, n - first, per_entry, kind.grouped, split);
    const std::size_t parts = starts.size();
    if (parts < 2) return std::nullopt;
    std::vector<std::size_t> from(parts), counts(parts - 1);
    side_by_side(parts, [&](std::size_t k) {
        from[k] = first_nonblank(Scanner(lines, starts[k], limit));
        if (k + 1 < parts) counts[k] = static_cast<std::size_t>(
                               std::count(text.data() + from[k], text.data() + std::max(from[k], starts[k + 1]), kind.grouped ? '(' : '\n'));
    });
    std::vector<std::size_t> firsts{first};  // firsts[k]: piece k's first entry
    for (const std::size_t c : counts) {
        if (c > n - firsts.back()) return std::nullopt;
        firsts.push_back(firsts.back() + c);
    }
    firsts.push_back(n);
    std::vector<std::optional<std::size_t>> ends(parts);
    side_by_side(parts, [&](std::size_t k) {
        try {
            Scanner s(lines, from[k], limit);
            s.quiet();
            for (std::size_t i = firsts[k]; i < firsts[k + 1]; ++i)
                scalar_entry(s, kind, i, n, [&](std::size_t c, double v) { dst[i + stride * c] = v; });
            ends[k] = first_nonblank(s);
        } catch (...) {
        }
    });
    for (std::size_t k = 0; k < parts; ++k)
        if (!ends[k] || (k + 1 < parts && *ends[k] != from[k + 1])) return std::nullopt;
    return ends.back();
}

Label label_entry(Scanner& s, std::size_t i, std::size_t n) {
    if (s.at_end()) s.fail("file ends after " + std::to_string(i) + " of " + std::to_string(n) + " list entries (truncated)");
    if (s.peek(')')) s.fail("list ends after " + std::to_string(i) + " entries, its count is " + std::to_string(n));
    return s.integer("an integer");
}

double bytes_per_entry(const Scanner& s, std::size_t data_begin, std::size_t entries) {
    return entries ? static_cast<double>(s.pos() - data_begin) / static_cast<double>(entries) : 0.0;
}

template <class T>
void copy_binary(const char* src, std::size_t n, int width, double* dst, std::size_t stride) {
    // Entries are interleaved in the file; the array keeps each column contiguous.
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < width; ++c) dst[i + stride * static_cast<std::size_t>(c)] = static_cast<double>(load<T>(src + sizeof(T) * (i * width + c)));
}

}  // namespace

std::size_t piece_start(std::string_view text, std::size_t pos, std::size_t limit, bool grouped) {
    limit = std::min(limit, text.size());
    while (pos < limit) {
        const std::size_t line_end = text.find('\n', pos);
        if (line_end == std::string_view::npos || line_end + 1 >= limit) return limit;
        std::size_t last = line_end;
        while (last > 0 && is_blank(text[last - 1])) --last;
        if (!grouped || (last > 0 && text[last - 1] == ')')) return line_end + 1;
        pos = line_end + 1;
    }
    return limit;
}

Array read_scalar_list(const FoamLines& lines, ListExtent& list, std::size_t limit, const ValueKind& kind, bool binary,
                       const FoamArch& arch, const ListSplit& split) {
    const std::size_t n = list.count, w = static_cast<std::size_t>(kind.width);
    Array out = w == 1 ? Array(std::vector<std::size_t>{n}) : Array(std::vector<std::size_t>{n, w});
    read_scalar_list_into(lines, list, limit, kind, binary, arch, out.data(), n, split);
    return out;
}

void read_scalar_list_into(const FoamLines& lines, ListExtent& list, std::size_t limit, const ValueKind& kind, bool binary,
                           const FoamArch& arch, double* dst, std::size_t stride, const ListSplit& split) {
    const std::size_t n = list.count, w = static_cast<std::size_t>(kind.width);
    if (binary) {
        const char* src = lines.text().data() + list.data_begin;
        if (kind.integral) {
            if (arch.label_bytes == 8) copy_binary<std::int64_t>(src, n, kind.width, dst, stride);
            else copy_binary<std::int32_t>(src, n, kind.width, dst, stride);
        } else if (w == 1) {
            if (n > 0) std::memcpy(dst, src, n * sizeof(double));  // an empty list has no buffer to copy to
        } else {
            copy_binary<double>(src, n, kind.width, dst, stride);
        }
        close_binary(lines, list, n * w * static_cast<std::size_t>(kind.integral ? arch.label_bytes : arch.scalar_bytes), limit);
        return;
    }
    Scanner s(lines, list.data_begin, limit);
    std::size_t i = 0;
    const auto serial = [&](std::size_t upto) {
        for (; i < upto; ++i) scalar_entry(s, kind, i, n, [&](std::size_t c, double v) { dst[i + stride * c] = v; });
    };
    serial(std::min(n, split.lead_entries));
    if (i < n) {
        if (const auto stop = scalars_in_place(lines, s.pos(), limit, i, n, bytes_per_entry(s, list.data_begin, i), kind, split, dst, stride)) {
            s = Scanner(lines, *stop, limit);
            i = n;
        }
    }
    if (i < n) {
        // Pieces from the big-array allocator: fresh small pages cost more than the parse.
        const auto pieces = parse_in_pieces<FlatVector<double>>(
            lines, s.pos(), limit, n - i, bytes_per_entry(s, list.data_begin, i), kind.grouped, split,
            [&, share = piece_share(n - i, split) * w](Scanner& sc, FlatVector<double>& values) {
                if (values.capacity() == 0) values.reserve(share);
                scalar_entry(sc, kind, 0, n, [&](std::size_t, double v) { values.push_back(v); });
            });
        if (pieces) {
            for (const auto& piece : *pieces)
                for (std::size_t e = 0; e < piece.count; ++e, ++i)
                    for (std::size_t c = 0; c < w; ++c) dst[i + stride * c] = piece.out[e * w + c];
            s = Scanner(lines, pieces->back().stop, limit);
        }
    }
    serial(n);
    close_ascii(s, list);
}

std::vector<Label> read_label_list(const FoamLines& lines, ListExtent& list, std::size_t limit, bool binary, const FoamArch& arch,
                                   const ListSplit& split) {
    const std::size_t n = list.count;
    std::vector<Label> out;
    if (binary) {
        const char* src = lines.text().data() + list.data_begin;
        out.reserve(n);  // filled by push_back: a sized vector would clear the memory first
        if (arch.label_bytes == 8)
            for (std::size_t i = 0; i < n; ++i) out.push_back(load<std::int64_t>(src + 8 * i));
        else
            for (std::size_t i = 0; i < n; ++i) out.push_back(load<std::int32_t>(src + 4 * i));
        close_binary(lines, list, n * static_cast<std::size_t>(arch.label_bytes), limit);
        return out;
    }
    out.resize(n);
    Scanner s(lines, list.data_begin, limit);
    std::size_t i = 0;
    const auto serial = [&](std::size_t upto) {
        for (; i < upto; ++i) out[i] = label_entry(s, i, n);
    };
    serial(std::min(n, split.lead_entries));
    if (i < n) {
        const auto pieces = parse_in_pieces<std::vector<Label>>(
            lines, s.pos(), limit, n - i, bytes_per_entry(s, list.data_begin, i), false, split,
            [&](Scanner& sc, std::vector<Label>& labels) { labels.push_back(label_entry(sc, 0, n)); });
        if (pieces) {
            for (const auto& piece : *pieces) {
                std::copy(piece.out.begin(), piece.out.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
                i += piece.out.size();
            }
            s = Scanner(lines, pieces->back().stop, limit);
        }
    }
    serial(n);
    close_ascii(s, list);
    return out;
}

namespace {

constexpr Label label32_max = std::numeric_limits<std::int32_t>::max();

std::string beyond_label32(Label v) {
    return "label " + std::to_string(v) + " is beyond the 32-bit labels this reader holds (" + std::to_string(label32_max) + " at most)";
}

std::int32_t label32(Scanner& s, Label v) {
    if (v > label32_max || v < -label32_max - 1) s.fail(beyond_label32(v));
    return static_cast<std::int32_t>(v);
}

// One "k(i j ...)" entry appended to `points`; `i` and `n` only for messages.
void face_entry(Scanner& s, std::size_t i, std::size_t n, FlatVector<std::int32_t>& points) {
    if (s.at_end()) s.fail("file ends after " + std::to_string(i) + " of " + std::to_string(n) + " faces (truncated)");
    if (s.peek(')')) s.fail("list ends after " + std::to_string(i) + " faces, its count is " + std::to_string(n));
    const Label k = s.integer("a face's vertex count");
    if (k < 0 || static_cast<std::size_t>(k) > s.remaining()) s.fail("face vertex count " + std::to_string(k) + " does not fit the file");
    s.expect('(', "'(' opening a face");
    for (Label v = 0; v < k; ++v) {
        if (s.peek(')')) s.fail("face " + std::to_string(i) + " holds fewer than its " + std::to_string(k) + " vertices");
        points.push_back(label32(s, s.integer("a point index")));
    }
    if (!s.peek(')')) s.fail("face " + std::to_string(i) + " holds more than its " + std::to_string(k) + " vertices");
    s.expect(')', "')' closing a face");
}

// The next offset of a flat list; its values must stay countable in 32 bits.
std::int32_t next_offset(Scanner& s, std::size_t values) {
    if (values > static_cast<std::size_t>(label32_max))
        s.fail("the faces hold more than " + std::to_string(label32_max) + " point numbers, beyond 32-bit offsets");
    return static_cast<std::int32_t>(values);
}

}  // namespace

FlatVector<std::int32_t> read_label32_list(const FoamLines& lines, ListExtent& list, std::size_t limit, bool binary,
                                           const FoamArch& arch, const ListSplit& split) {
    FlatVector<std::int32_t> out;
    append_label32_list(lines, list, limit, binary, arch, out, nullptr, split);
    return out;
}

namespace {

bool fits_label32(Label v) { return v <= label32_max && v >= -label32_max - 1; }

// Entry i's label in 32 bits. One beyond them is refused, or with `wide` held as
// -1 (no index) and the first such entry noted there for the caller's message.
std::int32_t narrowed(const FoamLines& lines, const ListExtent& list, std::size_t i, Label v, std::optional<WideLabel>* wide) {
    if (fits_label32(v)) return static_cast<std::int32_t>(v);
    if (!wide)
        throw FormatError(lines.where_offset(list.data_begin) + ": entry " + std::to_string(i) + " of the list: " + beyond_label32(v));
    if (!*wide) *wide = WideLabel{i, v};
    return -1;
}

}  // namespace

void append_label32_list(const FoamLines& lines, ListExtent& list, std::size_t limit, bool binary, const FoamArch& arch,
                         FlatVector<std::int32_t>& out, std::optional<WideLabel>* wide, const ListSplit& split) {
    const std::size_t n = list.count;
    // Filled by push_back: a sized vector would clear the memory first.
    out.reserve(out.size() + n);  // open_list checked the count against the file
    if (binary) {
        const char* src = lines.text().data() + list.data_begin;
        if (arch.label_bytes == 4)
            for (std::size_t i = 0; i < n; ++i) out.push_back(load<std::int32_t>(src + 4 * i));
        else
            for (std::size_t i = 0; i < n; ++i) out.push_back(narrowed(lines, list, i, load<std::int64_t>(src + 8 * i), wide));
        close_binary(lines, list, n * static_cast<std::size_t>(arch.label_bytes), limit);
        return;
    }
    Scanner s(lines, list.data_begin, limit);
    std::size_t i = 0;
    const auto serial = [&](std::size_t upto) {
        for (; i < upto; ++i) out.push_back(narrowed(lines, list, i, label_entry(s, i, n), wide));
    };
    serial(std::min(n, split.lead_entries));
    if (i < n) {
        // A piece does not know its entries' numbers: a label beyond 32 bits
        // fails it, and the one-thread parse below meets it in order.
        const auto pieces = parse_in_pieces<FlatVector<std::int32_t>>(
            lines, s.pos(), limit, n - i, bytes_per_entry(s, list.data_begin, i), false, split,
            [&, share = piece_share(n - i, split)](Scanner& sc, FlatVector<std::int32_t>& labels) {
                if (labels.capacity() == 0) labels.reserve(share);
                const Label v = label_entry(sc, 0, n);
                if (!fits_label32(v)) sc.fail(beyond_label32(v));
                labels.push_back(static_cast<std::int32_t>(v));
            });
        if (pieces) {
            for (const auto& piece : *pieces) {
                out.insert(out.end(), piece.out.begin(), piece.out.end());
                i += piece.out.size();
            }
            s = Scanner(lines, pieces->back().stop, limit);
        }
    }
    serial(n);
    close_ascii(s, list);
}

FlatLists<std::int32_t> read_face_list(const FoamLines& lines, ListExtent& list, std::size_t limit, const ListSplit& split) {
    const std::size_t n = list.count;
    FlatLists<std::int32_t> faces;
    faces.offsets.resize(n + 1, 0);  // open_list checked the count against the file
    Scanner s(lines, list.data_begin, limit);
    // A point number takes at least two bytes of text; most faces have four.
    faces.values.reserve(std::min(4 * n, s.remaining() / 2));
    std::size_t i = 0;
    const auto serial = [&](std::size_t upto) {
        for (; i < upto; ++i) {
            face_entry(s, i, n, faces.values);
            faces.offsets[i + 1] = next_offset(s, faces.values.size());
        }
    };
    serial(std::min(n, split.lead_entries));
    if (i < n) {
        // A line that ends in ")" ends a face: pieces start after one.
        const auto pieces = parse_in_pieces<FlatLists<std::int32_t>>(
            lines, s.pos(), limit, n - i, bytes_per_entry(s, list.data_begin, i), true, split,
            [&, share = piece_share(n - i, split), per_face = faces.values.size() / std::max<std::size_t>(i, 1) + 1](
                Scanner& sc, FlatLists<std::int32_t>& part) {
                if (part.values.capacity() == 0) {  // a point more per face than the first faces had
                    part.values.reserve(share * per_face);
                    part.offsets.reserve(share + 1);
                }
                face_entry(sc, 0, n, part.values);
                part.offsets.push_back(next_offset(sc, part.values.size()));
            });
        if (pieces) {
            for (const auto& piece : *pieces) {
                const std::size_t base = faces.values.size();
                faces.values.insert(faces.values.end(), piece.out.values.begin(), piece.out.values.end());
                for (std::size_t k = 1; k <= piece.out.size(); ++k, ++i)
                    faces.offsets[i + 1] = next_offset(s, base + static_cast<std::size_t>(piece.out.offsets[k]));
            }
            s = Scanner(lines, pieces->back().stop, limit);
        }
    }
    serial(n);
    close_ascii(s, list);
    return faces;
}

}  // namespace foam

// --- header -------------------------------------------------------------------------

using foam::strip;

namespace {

bool begins_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view line, std::string_view what) { return line.find(what) != std::string_view::npos; }
bool is_blank_line(std::string_view line) { return strip(line).empty(); }

int arch_width(std::string_view arch, std::string_view key, int fallback) {
    const auto at = arch.find(key);
    if (at == std::string_view::npos) return fallback;
    int bits = 0;
    const char* b = arch.data() + at + key.size();
    auto [q, ec] = std::from_chars(b, arch.data() + arch.size(), bits);
    return ec == std::errc() ? bits : -1;
}

}  // namespace

FoamArch read_arch(const FoamLines& lines, std::size_t max_lines) {
    FoamArch arch;
    for (std::size_t i = 0; i < max_lines && lines.has_line(i); ++i) {
        const std::string_view s = strip(lines.line(i));
        if (!begins_with(s, "arch")) continue;
        const int label = arch_width(s, "label=", 32), scalar = arch_width(s, "scalar=", 64);
        if (contains(s, "MSB"))
            throw FormatError(lines.where(i) + ": big-endian (MSB) data are not supported");
        if (label != 32 && label != 64)
            throw FormatError(lines.where(i) + ": unsupported label width in '" + foam::decodable(s) + "' (32 or 64 bits are read)");
        if (scalar != 64)
            throw FormatError(lines.where(i) + ": unsupported scalar width in '" + foam::decodable(s) + "' (only 64-bit scalars are read)");
        arch.label_bytes = label / 8;
        arch.scalar_bytes = scalar / 8;
        break;
    }
    return arch;
}

bool is_binary_format(const FoamLines& lines, std::size_t max_lines) {
    for (std::size_t i = 0; i < max_lines && lines.has_line(i); ++i) {
        const std::string_view line = lines.line(i);
        if (contains(line, "format")) return contains(line, "binary");
    }
    return false;
}

// --- values ---------------------------------------------------------------------------

namespace {

double number_in(std::string_view text, const std::string& where) {
    text = strip(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    auto [q, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || q != text.data() + text.size() || text.empty())
        throw FormatError(where + ": '" + foam::decodable(text) + "' is not a number");
    return v;
}

// "List<vector>" and friends, else the header's class.
std::optional<foam::ValueKind> kind_of_type(std::string_view type) {
    if (type == "scalar") return foam::ValueKind{1, false, false};
    if (type == "vector") return foam::ValueKind{3, true, false};
    if (type == "symmTensor") return foam::ValueKind{6, true, false};
    if (type == "tensor") return foam::ValueKind{9, true, false};
    if (type == "sphericalTensor") return foam::ValueKind{1, true, false};
    return std::nullopt;
}

// "volVectorField", "surfaceScalarField", "volScalarField::Internal", "vectorField" -> "vector".
std::optional<std::string> type_of_class(std::string cls) {
    const auto internal = cls.find("::Internal");
    if (internal != std::string::npos && internal + 10 == cls.size()) cls.resize(internal);
    for (std::string_view prefix : {"vol", "surface", "point"})
        if (begins_with(cls, prefix)) {
            cls.erase(0, prefix.size());
            break;
        }
    if (cls.size() < 6 || cls.substr(cls.size() - 5) != "Field") return std::nullopt;
    cls.resize(cls.size() - 5);
    if (!cls.empty()) cls[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cls[0])));
    if (!kind_of_type(cls)) return std::nullopt;
    return cls;
}

// A header class that is no field class is refused before anything is read.
void check_field_class(const FoamLines& lines) {
    const std::string cls = foam::header_class(lines);
    if (!cls.empty() && !type_of_class(cls))
        throw FormatError(lines.name() + ": unknown field class '" + cls + "'");
}

struct ParsedList {
    Array values;
    std::size_t end = 0;  // first byte after the list's ")"
};

struct OpenedList {
    foam::ValueKind kind;
    FoamArch arch;
    foam::ListExtent list;
};

// The value type and the extent of the list whose entry is on line `entry`.
OpenedList open_entry_list(const FoamLines& lines, std::size_t entry, std::size_t limit, bool binary) {
    const std::string_view line = lines.line(entry);
    const auto at = line.find("nonuniform");
    if (at == std::string_view::npos) throw FormatError(lines.where(entry) + ": no 'nonuniform' list on this line");
    std::size_t pos = lines.line_start(entry) + at + 10;
    // The value type: List<T> on the entry line, else the header's class.
    std::optional<foam::ValueKind> kind;
    std::string type;
    const auto list_at = line.find("List<", at);
    if (list_at != std::string_view::npos) {
        const auto close = line.find('>', list_at);
        type = foam::decodable(line.substr(list_at + 5, close == std::string_view::npos ? 0 : close - list_at - 5));
        kind = kind_of_type(type);
        if (!kind) throw FormatError(lines.where(entry) + ": unknown field class 'List<" + type + ">'");
        pos = lines.line_start(entry) + close + 1;
    } else if (auto t = type_of_class(foam::header_class(lines))) {
        kind = kind_of_type(*t);
    } else {
        throw FormatError(lines.where(entry) + ": the list's value type is not given (no List<type>, no field class)");
    }
    const FoamArch arch = binary ? read_arch(lines) : FoamArch{};
    return {*kind, arch, foam::open_list(lines, pos, limit, *kind, binary, arch)};
}

ParsedList parse_list(const FoamLines& lines, std::size_t entry, std::size_t limit, bool binary) {
    OpenedList opened = open_entry_list(lines, entry, limit, binary);
    ParsedList out;
    out.values = foam::read_scalar_list(lines, opened.list, limit, opened.kind, binary, opened.arch);
    out.end = opened.list.end;
    return out;
}

std::optional<std::size_t> find_line_beginning(const FoamLines& lines, std::string_view prefix, std::size_t from = 0) {
    for (std::size_t i = from; lines.has_line(i); ++i)
        if (begins_with(lines.line(i), prefix)) return i;
    return std::nullopt;
}

std::string first_word(std::string_view line) {
    line = strip(line);
    const auto end = line.find_first_of(" \t;");
    return foam::decodable(line.substr(0, end));
}

}  // namespace

FoamValue parse_data_uniform(std::string_view line, const std::string& where) {
    const auto open = line.find('(');
    if (open != std::string_view::npos) {
        const auto close = line.find(')', open);
        if (close == std::string_view::npos) throw FormatError(where + ": uniform value without ')'");
        std::vector<double> values;
        std::string_view rest = line.substr(open + 1, close - open - 1);
        while (!(rest = strip(rest)).empty()) {
            auto end = rest.find_first_of(" \t\r\n");
            values.push_back(number_in(rest.substr(0, end), where));
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        }
        Array out(std::vector<std::size_t>{values.size()});
        std::copy(values.begin(), values.end(), out.begin());
        return out;
    }
    const auto at = line.find("uniform");
    if (at == std::string_view::npos) throw FormatError(where + ": no 'uniform' value on this line");
    const auto semi = line.find(';', at);
    if (semi == std::string_view::npos) throw FormatError(where + ": uniform value without ';'");
    return number_in(line.substr(at + 7, semi - at - 7), where);
}

Array parse_data_nonuniform(const FoamLines& lines, std::size_t entry, std::size_t last, bool binary) {
    return parse_list(lines, entry, lines.line_end(last), binary).values;
}

FoamValue parse_internal_field_content(const FoamLines& lines) {
    check_field_class(lines);
    const auto entry = find_line_beginning(lines, "internalField");
    if (!entry) return {};
    const std::string_view line = lines.line(*entry);
    if (contains(line, "nonuniform")) return parse_list(lines, *entry, lines.text().size(), is_binary_format(lines)).values;
    if (contains(line, "uniform")) return parse_data_uniform(line, lines.where(*entry));
    return {};
}

bool read_internal_field_into(const FoamLines& lines, std::size_t count, std::size_t width, double* columns, std::size_t stride) {
    check_field_class(lines);
    const auto entry = find_line_beginning(lines, "internalField");
    if (!entry || !contains(lines.line(*entry), "nonuniform")) return false;
    const bool binary = is_binary_format(lines);
    const std::size_t limit = lines.text().size();
    OpenedList opened = open_entry_list(lines, *entry, limit, binary);
    if (opened.list.count != count || static_cast<std::size_t>(opened.kind.width) != width) return false;
    foam::read_scalar_list_into(lines, opened.list, limit, opened.kind, binary, opened.arch, columns, stride);
    return true;
}

namespace {

// Next line index at or after `from` that is not blank; checks that it opens with `brace`.
std::optional<std::size_t> brace_after(const FoamLines& lines, std::size_t line, char brace, bool stripped) {
    for (std::size_t k = line + 1; k <= line + 2 && lines.has_line(k); ++k) {
        const std::string_view s = stripped ? strip(lines.line(k)) : lines.line(k);
        if (stripped ? s == std::string_view(&brace, 1) : (!s.empty() && s.front() == brace)) return k;
        if (!is_blank_line(lines.line(k))) return std::nullopt;
    }
    return std::nullopt;
}

// In binary form the raw data of a list may hold any bytes, line ends and
// braces included: the scan steps over a list's data rather than through it.
std::size_t skip_binary_list(const FoamLines& lines, std::size_t i) {
    const auto end = parse_list(lines, i, lines.text().size(), true).end;
    return lines.line_of(end - 1);
}

}  // namespace

std::vector<PatchRange> split_boundary_content(const FoamLines& lines) {
    const bool binary = is_binary_format(lines);
    std::vector<PatchRange> patches;
    bool in_section = false, in_patch = false;
    for (std::size_t i = 0; lines.has_line(i); ++i) {
        const std::string_view line = lines.line(i);
        if (!in_section) {
            if (binary && begins_with(line, "internalField") && contains(line, "nonuniform")) {
                i = skip_binary_list(lines, i);
            } else if (begins_with(line, "boundaryField")) {
                const auto open = brace_after(lines, i, '{', false);
                if (!open) {
                    say("no { after boundaryField");
                    return patches;
                }
                in_section = true;
                i = *open;
            }
            continue;
        }
        if (in_patch) {
            if (strip(line) == "}") {
                patches.back().last = i - 1;
                in_patch = false;
            } else if (binary && contains(line, "nonuniform")) {
                i = skip_binary_list(lines, i);
            }
            continue;
        }
        std::string_view trail = line;
        while (!trail.empty() && std::isspace(static_cast<unsigned char>(trail.back()))) trail.remove_suffix(1);
        if (trail == "}") return patches;
        if (is_blank_line(line)) continue;
        const auto open = brace_after(lines, i, '{', true);
        if (!open) {
            say("no { after boundary patch");
            return patches;
        }
        patches.push_back({foam::decodable(strip(line)), *open + 1, *open});
        in_patch = true;
        i = *open;
    }
    if (in_section) say("error, boundaryField not end with }");
    if (in_patch) patches.pop_back();  // its closing brace never came
    return patches;
}

BoundaryData parse_boundary_content(const FoamLines& lines) {
    check_field_class(lines);
    const bool binary = is_binary_format(lines);
    BoundaryData out;
    for (const auto& patch : split_boundary_content(lines)) {
        auto& entries = out[patch.name];
        for (std::size_t i = patch.first; i <= patch.last && patch.last + 1 > patch.first; ++i) {
            const std::string_view line = lines.line(i);
            if (contains(line, "nonuniform")) {
                auto list = parse_list(lines, i, lines.line_end(patch.last), binary);
                entries[first_word(line)] = std::move(list.values);
                i = lines.line_of(list.end - 1);  // go on after the line of its ")"
            } else if (contains(line, "uniform")) {
                entries[first_word(line)] = parse_data_uniform(line, lines.where(i));
            }
        }
    }
    return out;
}

namespace {
// Only a file that is not there gives absent; one that is there but cannot be
// read is an error, or a caller would take it for a missing record.
std::optional<FoamLines> open_field_file(const std::string& path) {
    auto lines = FoamLines::read(path);
    if (lines) return lines;
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR) throw FileError(path + ": cannot read the field file (" + std::strerror(err) + ")");
    say("Can not open file " + path);
    return std::nullopt;
}
}  // namespace

FoamValue parse_internal_field(const std::string& path) {
    auto lines = open_field_file(path);
    if (!lines) return {};
    return parse_internal_field_content(*lines);
}

std::optional<BoundaryData> parse_boundary_field(const std::string& path) {
    auto lines = open_field_file(path);
    if (!lines) return std::nullopt;
    return parse_boundary_content(*lines);
}

std::optional<std::pair<FoamValue, BoundaryData>> parse_field_all(const std::string& path) {
    auto lines = open_field_file(path);
    if (!lines) return std::nullopt;
    return std::make_pair(parse_internal_field_content(*lines), parse_boundary_content(*lines));
}

}  // namespace kestory
