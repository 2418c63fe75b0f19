#pragma once
// The view named on the command line (field, plot type, normal, component,
// record and bin windows), shown in the window as if the user had chosen it.
#include "kestory/visualiser/batch.hpp"

namespace kestory::visualiser {

class VisualiserPanel;

// Moves the panel's controls to the view `request` stands for, chosen and
// clamped as in batch mode; BatchError when it names no such view.
void show_view(VisualiserPanel& panel, const BatchRequest& request);

}  // namespace kestory::visualiser
