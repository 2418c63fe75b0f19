#pragma once
// The sample writers' entry points, callable in-process: each takes the
// command line its program takes and returns its exit status. The programs
// are tools/sample_main.cpp around one of them; coupled_sample calls several.
namespace sample_writers {

int md_sample(int argc, char** argv);
int serial_cfd_sample(int argc, char** argv);
int cfd_sample(int argc, char** argv);

}  // namespace sample_writers
