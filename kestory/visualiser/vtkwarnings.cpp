#include "kestory/visualiser/vtkwarnings.hpp"

#include <vtkLogger.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkSmartPointer.h>

namespace kestory::visualiser {
namespace {

class WarninglessOutputWindow : public vtkOutputWindow {
public:
    static WarninglessOutputWindow* New();
    vtkTypeMacro(WarninglessOutputWindow, vtkOutputWindow);
    void DisplayWarningText(const char*) override {}
    void DisplayGenericWarningText(const char*) override {}
};
vtkStandardNewMacro(WarninglessOutputWindow);

}  // namespace

// VTK's macros log a warning through vtkLogger and hand it to the output
// window too: both are told to keep it.
void drop_vtk_warnings() {
    vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_ERROR);
    vtkOutputWindow::SetInstance(vtkSmartPointer<WarninglessOutputWindow>::New());
}

}  // namespace kestory::visualiser
