// main() of one sample writer: SAMPLE_WRITER names its entry point.
#include "sample_writers.hpp"

int main(int argc, char** argv) { return sample_writers::SAMPLE_WRITER(argc, argv); }
