// The chooser column: its controls, their order and labels, the field and
// molecule lists, and the fixed-height scrolling field list.
#include <wx/sizer.h>

#include <string>
#include <vector>

#include "guitest.hpp"
#include "kestory/visualiser/choosefield.hpp"

using kestory::visualiser::chooser_labels;
using kestory::visualiser::FieldChooserPanel;

namespace {

std::vector<std::string> items_of(const wxRadioBox* box) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < box->GetCount(); ++i) out.push_back(box->GetString(i).utf8_string());
    return out;
}

std::vector<std::string> many_keys(int n) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back("field" + std::to_string(100 + i));
    return keys;
}

// A chooser column filling the fixture's frame.
FieldChooserPanel* make_column(wxFrame* frame, const std::vector<std::string>& fields,
                               const std::vector<std::string>& mols) {
    auto* column = new FieldChooserPanel(frame, fields, mols);
    auto* box = new wxBoxSizer(wxHORIZONTAL);
    box->Add(column, 0, wxEXPAND);
    frame->SetSizer(box, true);
    frame->Layout();
    qvgui::run_events();
    return column;
}

}  // namespace

TEST(ChooserLabels, SortedByCharacterCodeThenRhoConverted) {
    EXPECT_EQ(chooser_labels({"rho", "mbins", "P", "rho u"}, true),
              (std::vector<std::string>{"P", "mbins", "\u03c1", "\u03c1 u"}));
    // Sorting comes first: "rho" sorts before "s", although "ρ" would not.
    EXPECT_EQ(chooser_labels({"s", "rho"}, true), (std::vector<std::string>{"\u03c1", "s"}));
    // Upper case before lower case, a blank before "_"; no conversion asked.
    EXPECT_EQ(chooser_labels({"a_b", "a b", "b", "Z", "rho"}, false),
              (std::vector<std::string>{"Z", "a b", "a_b", "b", "rho"}));
}

using Fixture = qvgui::FrameFixture;

TEST_F(Fixture, ColumnHoldsItsControlsWithTheirLabelsAndStartValues) {
    auto* c = make_column(frame, {"rho", "mbins", "P", "rho u"}, {"Empty"});

    ASSERT_EQ(c->plottype_p->radiobox->GetCount(), 3u);
    EXPECT_EQ(c->plottype_p->radiobox->GetLabel(), "Plot Type");
    EXPECT_EQ(items_of(c->plottype_p->radiobox), (std::vector<std::string>{"Profile", "Contour", "Molecules"}));
    EXPECT_EQ(c->plottype_p->radiobox->GetSelection(), 0);
    // Plot types side by side in one row, fields stacked in one column:
    // three plot types take far less height than four fields.
    const wxSize plotbox = c->plottype_p->radiobox->GetSize(), fieldbox = c->fieldtype_p->fieldradiobox->GetSize();
    EXPECT_GT(fieldbox.y, plotbox.y + plotbox.y / 2);
    EXPECT_GT(plotbox.x, fieldbox.x);

    EXPECT_EQ(c->fieldtype_p->fieldradiobox->GetLabel(), "Field");
    EXPECT_EQ(items_of(c->fieldtype_p->fieldradiobox),
              (std::vector<std::string>{"P", "mbins", "\u03c1", "\u03c1 u"}));
    EXPECT_EQ(c->fieldtype_p->fieldradiobox->GetSelection(), 0);

    EXPECT_EQ(c->moltype_p->molradiobox->GetLabel(), "Molecule Files");
    EXPECT_EQ(items_of(c->moltype_p->molradiobox), (std::vector<std::string>{"Empty"}));
    EXPECT_TRUE(c->fieldtype_p->IsShown());
    EXPECT_FALSE(c->moltype_p->IsShown());

    auto* comp = c->component_p;
    EXPECT_EQ(comp->componenttitle->GetLabel(), "Component");
    EXPECT_EQ(comp->normaltitle->GetLabel(), "Normal");
    EXPECT_EQ(comp->componentcombobox->GetValue(), "0");
    EXPECT_EQ(comp->componentcombobox->GetCount(), 0u);
    EXPECT_EQ(comp->normalcombobox->GetValue(), "0");
    ASSERT_EQ(comp->normalcombobox->GetCount(), 3u);
    EXPECT_EQ(comp->normalcombobox->GetString(2), "2");

    EXPECT_EQ(c->autoscale_b->GetLabel(), "Autoscale");
    EXPECT_FALSE(c->autoscale_b->GetValue());
    EXPECT_EQ(c->errors_b->GetLabel(), "Errors");
    EXPECT_FALSE(c->errors_b->GetValue());
    for (wxTextCtrl* box : {c->minpspin, c->maxpspin}) {
        EXPECT_TRUE(box->GetValue().empty());
        EXPECT_EQ(box->GetSize().x, 70);
        EXPECT_TRUE(box->HasFlag(wxTE_PROCESS_ENTER));
    }
    EXPECT_EQ(c->save_b->savebutton->GetLabel(), "Save Fig");
    EXPECT_EQ(c->save_d->savebutton->GetLabel(), "Save Data");
    EXPECT_EQ(c->save_s->savebutton->GetLabel(), "Save Script");
    EXPECT_EQ(c->save_b->savebutton->GetPosition(), wxPoint(0, 0));
}

TEST_F(Fixture, MoleculeListIsSortedUnchangedAndShowsEmptyWithoutFiles) {
    auto* c = make_column(frame, {"rho"}, {"rho_mols", "Amols", "b"});
    EXPECT_EQ(items_of(c->moltype_p->molradiobox), (std::vector<std::string>{"Amols", "b", "rho_mols"}));
    EXPECT_EQ(c->moltype_p->molradiobox->GetSelection(), 0);
    EXPECT_EQ(items_of(c->fieldtype_p->fieldradiobox), (std::vector<std::string>{"\u03c1"}));

    // No molecule files at all: the single item "Empty".
    auto* none = new FieldChooserPanel(frame, {"rho"}, {});
    EXPECT_EQ(items_of(none->moltype_p->molradiobox), (std::vector<std::string>{"Empty"}));
    EXPECT_FALSE(none->moltype_p->IsShown());

    // No field keys either: the field list also shows "Empty" (a radio box
    // without items has no selection the visualiser could read).
    auto* nofields = new FieldChooserPanel(frame, {}, {});
    EXPECT_EQ(items_of(nofields->fieldtype_p->fieldradiobox), (std::vector<std::string>{"Empty"}));
    EXPECT_EQ(nofields->fieldtype_p->fieldradiobox->GetSelection(), 0);
}

TEST_F(Fixture, ColumnIsStackedTopToBottomWithRowsLeftToRight) {
    auto* c = make_column(frame, {"rho", "P"}, {"Empty"});
    const wxRect plot = c->plottype_p->GetRect(), field = c->fieldtype_p->GetRect(),
                 comp = c->component_p->GetRect();
    EXPECT_EQ(plot.GetTop(), 0);
    EXPECT_EQ(field.GetTop(), plot.GetBottom() + 1);
    EXPECT_EQ(field.GetHeight(), FieldChooserPanel::list_height);
    // The hidden molecule list takes no room.
    EXPECT_EQ(comp.GetTop(), field.GetBottom() + 1);
    // Every item is stretched to the column's width.
    EXPECT_EQ(field.GetWidth(), c->GetClientSize().x);
    EXPECT_EQ(comp.GetWidth(), c->GetClientSize().x);

    const wxRect tick = c->autoscale_b->GetRect(), lo = c->minpspin->GetRect(), hi = c->maxpspin->GetRect();
    EXPECT_GT(tick.GetTop(), comp.GetBottom());
    EXPECT_EQ(lo.GetLeft(), tick.GetRight() + 1);
    EXPECT_EQ(hi.GetLeft(), lo.GetRight() + 1);
    const wxRect fig = c->save_b->GetRect(), data = c->save_d->GetRect(), script = c->save_s->GetRect();
    EXPECT_GT(fig.GetTop(), lo.GetBottom());
    EXPECT_EQ(fig.GetLeft(), 0);
    EXPECT_EQ(data.GetLeft(), fig.GetRight() + 1);
    EXPECT_EQ(script.GetLeft(), data.GetRight() + 1);

    // The two combo boxes share the width, 3 pixels apart.
    auto* cp = c->component_p;
    EXPECT_EQ(cp->normalcombobox->GetPosition().x,
              cp->componentcombobox->GetPosition().x + cp->componentcombobox->GetSize().x + 3);
    EXPECT_NEAR(cp->componentcombobox->GetSize().x, cp->normalcombobox->GetSize().x, 1);

    // Swapping the lists keeps the rest of the column in place.
    c->fieldtype_p->Hide();
    c->moltype_p->Show();
    c->Layout();
    qvgui::run_events();
    EXPECT_EQ(c->moltype_p->GetRect().GetTop(), field.GetTop());
    EXPECT_EQ(c->moltype_p->GetSize().y, FieldChooserPanel::list_height);
    EXPECT_EQ(c->component_p->GetRect().GetTop(), comp.GetTop());
}

TEST_F(Fixture, LongFieldListScrollsVerticallyAndTheColumnDoesNotMove) {
    auto* few = make_column(frame, {"rho", "P"}, {"Empty"});
    const int comp_top_few = few->component_p->GetPosition().y;
    few->Destroy();

    auto* c = make_column(frame, many_keys(60), {"Empty"});
    auto* list = c->fieldtype_p;
    EXPECT_EQ(list->GetSize().y, FieldChooserPanel::list_height);
    EXPECT_EQ(c->component_p->GetPosition().y, comp_top_few);
    EXPECT_GT(list->GetVirtualSize().y, 3 * FieldChooserPanel::list_height);
    int ppu_x = -1, ppu_y = -1;
    list->GetScrollPixelsPerUnit(&ppu_x, &ppu_y);
    EXPECT_EQ(ppu_x, 0);  // no horizontal scrolling
    EXPECT_GT(ppu_y, 0);
    // The whole list is wide enough for its items.
    EXPECT_GE(list->GetClientSize().x, list->fieldradiobox->GetSize().x);

    // Scrolled down, a child taking the focus does not scroll the list back
    // (a small child above the view, which an ordinary scrolled panel would
    // scroll into view).
    auto* top = new wxButton(list, wxID_ANY, "top", wxPoint(0, 0));
    list->Scroll(0, 5);
    qvgui::run_events();
    ASSERT_EQ(list->GetViewStart().y, 5);
    wxChildFocusEvent focus(top);
    list->GetEventHandler()->ProcessEvent(focus);
    qvgui::run_events();
    EXPECT_EQ(list->GetViewStart().y, 5);

    // The same with an ordinary scrolled panel does scroll back.
    auto* plain = new wxScrolled<wxPanel>(frame, wxID_ANY, wxPoint(400, 0), wxSize(200, 200));
    auto* plaintop = new wxButton(plain, wxID_ANY, "top", wxPoint(0, 0));
    plain->SetVirtualSize(200, 2000);
    plain->SetScrollRate(0, 20);
    qvgui::run_events();
    plain->Scroll(0, 5);
    qvgui::run_events();
    ASSERT_EQ(plain->GetViewStart().y, 5);
    wxChildFocusEvent plainfocus(plaintop);
    plain->GetEventHandler()->ProcessEvent(plainfocus);
    qvgui::run_events();
    EXPECT_LT(plain->GetViewStart().y, 5);
}

TEST_F(Fixture, SaveButtonClickReachesItsSmallPanel) {
    auto* c = make_column(frame, {"rho"}, {"Empty"});
    int fig = 0, data = 0;
    c->save_b->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++fig; });
    c->save_d->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++data; });
    wxCommandEvent click(wxEVT_BUTTON, c->save_b->savebutton->GetId());
    click.SetEventObject(c->save_b->savebutton);
    c->save_b->savebutton->ProcessWindowEvent(click);
    EXPECT_EQ(fig, 1);
    EXPECT_EQ(data, 0);
    // Disabling the small panel disables its button.
    c->save_d->Disable();
    EXPECT_FALSE(c->save_d->savebutton->IsEnabled());
}
