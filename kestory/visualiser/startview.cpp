#include "kestory/visualiser/startview.hpp"

#include <wx/combobox.h>
#include <wx/radiobox.h>

#include <algorithm>

#include "kestory/core/exceptions.hpp"
#include "kestory/visualiser/choosefield.hpp"
#include "kestory/visualiser/visuals.hpp"

namespace kestory::visualiser {
namespace {

// The radio box lists the keys sorted.
int radio_index(const std::vector<std::string>& keys, const std::string& key) {
    const std::vector<std::string> sorted = chooser_labels(keys, false);
    return static_cast<int>(std::find(sorted.begin(), sorted.end(), key) - sorted.begin());
}

}  // namespace

void show_view(VisualiserPanel& panel, const BatchRequest& request) {
    if (!panel.PP) throw BatchError("No fields in " + panel.fdir + " to show");
    const BatchView v = resolve_batch_view(*panel.PP, request);
    // Each step goes through the handler its control calls, so the window is
    // left as the same clicks would leave it.
    panel.choosep->fieldtype_p->fieldradiobox->SetSelection(radio_index(panel.PP->plotlist.keys(), v.fieldname));
    panel.handle_fieldtype(v.fieldname);
    panel.choosep->component_p->normalcombobox->SetSelection(v.request.normal);
    panel.handle_normal(v.request.normal);
    panel.choosep->component_p->componentcombobox->SetSelection(v.request.component);
    panel.handle_component(v.request.component);
    panel.handle_plottype(v.plottype);
    panel.SetRecordWidth(v.script.recwidth);
    panel.SetRecord(v.script.rec);
    panel.SetBinWidth(v.script.binwidth);
    panel.SetBin(v.script.bin);
    if (panel.compared && !request.contour_of.empty()) {
        const std::optional<ContourOf> which = contour_of_name(request.contour_of);
        if (!which) throw BatchError("No run \"" + request.contour_of + "\" to show (choose A, B or A-B)");
        panel.contour_of_box->SetSelection(static_cast<int>(*which));
        try {
            panel.handle_contour_of(static_cast<int>(*which));
        } catch (const Error& e) {  // A − B of two grids, or B without the field: the command line asked for it
            throw BatchError(e.what());
        }
    }
    // The limits so far fit the view the window opened on; fit them to this one, as the batch figure does.
    panel.redraw();
}

}  // namespace kestory::visualiser
