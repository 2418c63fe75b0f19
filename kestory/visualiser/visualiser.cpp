// The viewer's panels live here; the library itself never includes this directory.
namespace kestory::visualiser {}
