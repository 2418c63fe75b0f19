// The viewer's panels live in this directory; the library itself never includes it.
namespace kestory::visualiser {}
