// The plot panel's exports: the figure (raster, SVG, PDF), the line as CSV and
// the view as a script. Figures are drawn again off screen at print size.
#include "kestory/visualiser/vtkcanvas.hpp"

#include "kestory/visualiser/plot.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <unistd.h>
#include <vtkAxis.h>
#include <vtkContextScene.h>
#include <vtkDoubleArray.h>
#include <vtkOpenGLGL2PSExporter.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkStringArray.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kestory/core/fileio.hpp"
#include "kestory/visualiser/meshplot.hpp"
#include "kestory/visualiser/plot_shared.hpp"
#include "kestory/visualiser/text/csvtable.hpp"

namespace kestory::visualiser {
namespace {

// Print resolution of raster exports; at 300 dpi the 0.1 inch margin in export_raster is
// lround(0.1 * 300) = 30 pixels.
constexpr double export_dpi = 300;
// Text size of every export, in points; export_raster turns it into pixels at its dpi, so 22
// points at 300 dpi is 22 * 300 / 72 ≈ 91.7 pixels.
constexpr double export_font_points = 22;

// Lower-cased text after the last dot of the file name alone, so dots in directory names are
// ignored: "out.v2/Fig.PNG" gives "png", "out.v2/fig" gives "" and ".hidden" gives "hidden".
std::string lower_extension(const std::string& fpath) {
    const std::string name = std::filesystem::path(fpath).filename().string();
    const std::size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Registers the PNG, JPEG and TIFF encoders on first use only, so repeated exports add no
// duplicate handlers; BMP is added separately in savefigure.
void ensure_image_handlers() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_TIFF)) wxImage::AddHandler(new wxTIFFHandler);
}

// Encodes the image into memory in the given format and returns the encoded bytes, throwing if the
// encoder refuses.
std::string image_bytes(const wxImage& img, wxBitmapType type) {
    ensure_image_handlers();
    wxMemoryOutputStream out;
    if (!img.SaveFile(out, type)) throw std::runtime_error("The image could not be encoded");
    // Sizes the string to the stream's length first so CopyTo can fill it in one call.
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

void write_bytes(const std::string& fpath, const std::string& bytes) {
    // Hands the whole buffer to write_file_atomically's stream callback in one write.
    write_file_atomically(fpath, [&](std::ostream& out) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
}

// Cairo's write callback: each chunk of PDF output is appended to the std::string passed as
// closure, and success is always reported, so the whole PDF ends up in memory.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A PDF of the SVG drawing, one SVG unit to one point.
std::string pdf_from_svg(const std::string& svg) {
    // The same GError slot serves both the parse and the render, so each failure path reads and
    // frees it before throwing.
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        std::string msg = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("The drawing could not be read for PDF output: " + msg);
    }
    // At 72 dpi one SVG unit is one PDF point, matching export_svg, which sized the drawing in
    // points.
    rsvg_handle_set_dpi(handle, 72.0);
    double w = 0, h = 0;
    // A drawing without a usable size falls back to 640 × 480 points rather than making an empty
    // page.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) || w <= 0 || h <= 0) {
        w = 640;
        h = 480;
    }
    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &pdf, w, h);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, w, h};
    const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
    // The context is destroyed and the surface finished before the status is read, so every byte
    // has reached `pdf` and any write error shows in the status.
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // The handle is released before the check so that it is freed on the failure path too.
    g_object_unref(handle);
    if (!ok || status != CAIRO_STATUS_SUCCESS) {
        std::string msg = error ? error->message : cairo_status_to_string(status);
        if (error) g_error_free(error);
        throw std::runtime_error("The PDF could not be written: " + msg);
    }
    return pdf;
}

// The chart puts the left axis title a fixed 10 pixels beyond the widest tick
// label, measured from the axis line; tick length plus label offset exceed that
// at print resolution, so the title would run into the labels. Widening the
// labels on their left by four-per-em spaces moves the title out by as much.
void pad_left_labels(vtkStringArray* labels, double scale, double font_px) {
    // Pixels by which tick length and label offset exceed the fixed 10-pixel gap. For the 300 dpi
    // raster (scale ≈ 4.17, font ≈ 91.7 px) this is 29.2 − 10 + 13.75 ≈ 32.9; for SVG (scale 1,
    // font 22) it is 0.3.
    const double overlap = 7 * scale - 10 + 0.15 * font_px;
    if (overlap <= 0) return;
    // Each four-per-em space is a quarter of the font size wide, so n rounds up to cover the
    // overlap: 32.9 / 22.9 gives 2 spaces at 300 dpi, and 0.3 / 5.5 gives 1 in SVG.
    const int n = static_cast<int>(std::ceil(overlap / (0.25 * font_px)));
    std::string pad;
    for (int k = 0; k < n; ++k) pad += "\u2005";
    for (vtkIdType i = 0; i < labels->GetNumberOfValues(); ++i) labels->SetValue(i, pad + labels->GetValue(i));
}

}  // namespace

// --- off-screen pictures ----------------------------------------------------------------------------

std::vector<unsigned char> PlotPanel::render_offscreen(int width, int height, const Look& look, bool vector_svg,
                                                       const std::string& svg_prefix) const {
    // A fresh chart is built from the recorded drawing, so the on-screen chart, its lines and its
    // view history are left untouched.
    Built b = build_chart(look);
    // The current zoom and pan carry over: both export axes get the on-screen ranges.
    const View v = current_view();
    vtkAxis* x = b.chart->GetAxis(vtkAxis::BOTTOM);
    vtkAxis* y = b.chart->GetAxis(vtkAxis::LEFT);
    x->SetRange(v[0], v[1]);
    y->SetRange(v[2], v[3]);
    // The same ticks as on screen, the colour bar's included.
    const auto copy_ticks = [&](vtkAxis* on_screen, vtkAxis* exported, bool left) {
        // When the screen axis has laid out no ticks, the exported axis keeps its own.
        if (!on_screen->GetTickPositions() || on_screen->GetTickPositions()->GetNumberOfTuples() == 0) return;
        vtkNew<vtkDoubleArray> ticks;
        vtkNew<vtkStringArray> labels;
        ticks->DeepCopy(on_screen->GetTickPositions());
        if (on_screen->GetTickLabels()) labels->DeepCopy(on_screen->GetTickLabels());
        if (left) pad_left_labels(labels, look.scale, look.font_px);
        // Passes no label array when the screen axis had no labels.
        exported->SetCustomTickPositions(ticks, labels->GetNumberOfValues() ? labels.Get() : nullptr);
    };
    copy_ticks(chart_->GetAxis(vtkAxis::BOTTOM), x, false);
    copy_ticks(chart_->GetAxis(vtkAxis::LEFT), y, true);
    auto* export_contour = ContourChart::SafeDownCast(b.chart);
    // Only a contour exported as SVG switches the mesh cells and colour bar bands to their
    // rectangle form; rasters keep the normal drawing.
    if (export_contour && vector_svg) {
        b.mesh->cells_as_rects = true;
        export_contour->GetColorBar()->bands_as_rects = true;
    }
    if (auto* screen_contour = ContourChart::SafeDownCast(chart_); screen_contour && export_contour) {
        vtkAxis* bar_axis = export_contour->GetColorBar()->GetBarAxis();
        // The bar range is set to the drawing's colour limits before the screen ticks are copied,
        // so the copied positions fall inside it.
        bar_axis->SetRange(drawing_.clim[0], drawing_.clim[1]);
        copy_ticks(screen_contour->GetColorBar()->GetBarAxis(), bar_axis, false);
    }
    vtkNew<vtkRenderWindow> rw;
    rw->SetOffScreenRendering(1);
    rw->SetAlphaBitPlanes(1);
    rw->SetMultiSamples(0);
    rw->SetSize(width, height);
    vtkNew<vtkContextView> view;
    view->SetRenderWindow(rw);
    // White with zero alpha: pixels that nothing draws on stay fully transparent, and
    // export_raster crops by that alpha.
    view->GetRenderer()->SetBackground(1, 1, 1);
    view->GetRenderer()->SetBackgroundAlpha(0);
    view->GetScene()->AddItem(b.chart);
    view->GetScene()->AddItem(b.notice);
    // The scene must be rendered before either the SVG exporter or the pixel read runs, since both
    // take what this render produced.
    rw->Render();
    std::vector<unsigned char> rgba;
    // For SVG the picture goes to the file prefix + ".svg" and the returned vector stays empty;
    // only the raster path fills it with RGBA.
    if (vector_svg) {
        vtkNew<vtkOpenGLGL2PSExporter> exporter;
        exporter->SetRenderWindow(rw);
        exporter->SetFileFormatToSVG();
        exporter->SetFilePrefix(svg_prefix.c_str());
        exporter->CompressOff();
        exporter->DrawBackgroundOff();
        exporter->SetTextAsPath(false);
        exporter->SilentOn();
        exporter->Write();
    } else {
        int w = 0, h = 0;
        rgba = read_pixels(rw, 4, w, h);
    }
    // The chart is detached from the temporary scene and the window finalized before returning, as
    // both the view and the window are local.
    view->GetScene()->ClearItems();
    rw->Finalize();
    return rgba;
}

wxImage PlotPanel::export_raster(double dpi) const {
    // The exported figure keeps the canvas's physical size in inches; a canvas smaller than 50
    // pixels either way (hidden or collapsed) is treated as 640 × 480.
    wxSize px = canvas_->GetClientSize() * canvas_->GetContentScaleFactor();
    if (px.x < 50 || px.y < 50) px = wxSize(640, 480);
    // Screen pixels become inches through screen_dpi and then pixels at the export dpi.
    const int W = static_cast<int>(std::lround(px.x * dpi / screen_dpi));
    const int H = static_cast<int>(std::lround(px.y * dpi / screen_dpi));
    // Pens and markers scale by dpi / 72, and text is export_font_points converted to pixels at
    // this dpi.
    const Look look{dpi / 72, export_font_points * dpi / 72};
    const std::vector<unsigned char> rgba = render_offscreen(W, H, look, false, {});
    // Crop to what was drawn, then add 0.1 inch of transparent margin.
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    // Bounding box of every pixel with non-zero alpha, i.e. everything drawn on the transparent
    // background.
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            if (rgba[(static_cast<std::size_t>(r) * W + c) * 4 + 3] != 0) {
                x0 = std::min(x0, c);
                x1 = std::max(x1, c);
                y0 = std::min(y0, r);
                y1 = std::max(y1, r);
            }
    // A fully transparent picture is kept whole instead of producing a negative size.
    if (x1 < 0) {
        x0 = y0 = 0;
        x1 = W - 1;
        y1 = H - 1;
    }
    const int pad = static_cast<int>(std::lround(0.1 * dpi));
    const int w = x1 - x0 + 1 + 2 * pad, h = y1 - y0 + 1 + 2 * pad;
    // The output is the crop plus `pad` on every side; all alpha starts at zero so the margin
    // stays transparent while rgb and alpha are copied pixel by pixel.
    wxImage out(w, h, true);
    out.InitAlpha();
    std::fill_n(out.GetAlpha(), static_cast<std::size_t>(w) * h, 0);
    unsigned char* rgb = out.GetData();
    unsigned char* alpha = out.GetAlpha();
    for (int r = y0; r <= y1; ++r)
        for (int c = x0; c <= x1; ++c) {
            const unsigned char* s = &rgba[(static_cast<std::size_t>(r) * W + c) * 4];
            const std::size_t d = static_cast<std::size_t>(r - y0 + pad) * w + (c - x0 + pad);
            std::copy_n(s, 3, rgb + d * 3);
            alpha[d] = s[3];
        }
    // Records the dpi in the image so encoders that support it store the print resolution.
    out.SetOption(wxIMAGE_OPTION_RESOLUTIONUNIT, wxIMAGE_RESOLUTION_INCHES);
    out.SetOption(wxIMAGE_OPTION_RESOLUTIONX, static_cast<int>(dpi));
    out.SetOption(wxIMAGE_OPTION_RESOLUTIONY, static_cast<int>(dpi));
    return out;
}

std::string PlotPanel::export_svg() const {
    wxSize px = canvas_->GetClientSize() * canvas_->GetContentScaleFactor();
    if (px.x < 50 || px.y < 50) px = wxSize(640, 480);
    // One SVG unit per point: the figure's size in inches times 72.
    const int W = static_cast<int>(std::lround(px.x * 72 / screen_dpi));
    const int H = static_cast<int>(std::lround(px.y * 72 / screen_dpi));
    // mkstemp replaces the six X's with a unique name and creates that file; only the name is
    // needed as the exporter's prefix, so the descriptor is closed at once.
    char tmpl[] = "/tmp/qvfigXXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) throw std::runtime_error("No temporary file for the SVG drawing");
    close(fd);
    const std::string prefix = tmpl;
    // Scale 1 with font 22 because one SVG unit is a point here, so 22 points is 22 units.
    render_offscreen(W, H, {1.0, export_font_points}, true, prefix);
    std::ifstream in(prefix + ".svg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Both the empty mkstemp file and the exporter's .svg file are removed before the result is
    // checked.
    std::filesystem::remove(prefix);
    std::filesystem::remove(prefix + ".svg");
    if (text.str().empty()) throw std::runtime_error("The SVG drawing could not be made");
    return text.str();
}

// --- exports ------------------------------------------------------------------------------

void check_figure_format(const std::string& fpath) {
    // The empty extension is accepted because savefigure writes PNG when the path has none.
    static const std::vector<std::string> formats{"", "bmp", "jpeg", "jpg", "pdf", "png", "svg", "tif", "tiff"};
    const std::string ext = lower_extension(fpath);
    if (std::find(formats.begin(), formats.end(), ext) == formats.end())
        throw std::invalid_argument("Format '" + ext + "' is not supported (supported formats: bmp, jpeg, jpg, pdf, png, svg, tif, tiff)");
}

void PlotPanel::savefigure(const std::string& fpath) {
    // A logic_error, not a format error: there must be a drawing to export.
    if (!chart_) throw std::logic_error("savefigure: nothing is drawn");
    // The on-screen chart must have laid out its ticks once, so the picture repeats them.
    canvas_->render_now();
    // The choice of writer depends only on the lower-cased extension, so "FIG.Png" is written as
    // PNG.
    const std::string ext = lower_extension(fpath);
    if (ext == "svg") {
        write_bytes(fpath, export_svg());
    } else if (ext == "pdf") {
        // PDF is made by converting the SVG export, so both vector formats show the same drawing.
        write_bytes(fpath, pdf_from_svg(export_svg()));
    } else if (ext == "png" || ext.empty()) {
        write_bytes(fpath, image_bytes(export_raster(export_dpi), wxBITMAP_TYPE_PNG));
    } else if (ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff" || ext == "bmp") {
        wxImage img = export_raster(export_dpi);
        // No transparency in these formats: the picture on white.
        unsigned char* rgb = img.GetData();
        const unsigned char* a = img.GetAlpha();
        for (std::size_t k = 0; k < static_cast<std::size_t>(img.GetWidth()) * img.GetHeight(); ++k)
            for (int c = 0; c < 3; ++c) rgb[3 * k + c] = static_cast<unsigned char>((rgb[3 * k + c] * a[k] + 255 * (255 - a[k])) / 255);
        img.ClearAlpha();
        const wxBitmapType type = (ext == "bmp") ? wxBITMAP_TYPE_BMP : (ext == "tif" || ext == "tiff") ? wxBITMAP_TYPE_TIFF : wxBITMAP_TYPE_JPEG;
        if (type == wxBITMAP_TYPE_BMP && !wxImage::FindHandler(wxBITMAP_TYPE_BMP)) wxImage::AddHandler(new wxBMPHandler);
        write_bytes(fpath, image_bytes(img, type));
    } else {
        // Only an extension outside every branch above reaches this, so the call always throws and
        // nothing is written.
        check_figure_format(fpath);
    }
    canvas_->mark_dirty();
}

void PlotPanel::writedatacsv(const std::string& fpath) {
    // Contours have no line to write, and an empty series list would leave no first series.
    if ((drawing_.kind != Kind::profile && drawing_.kind != Kind::many) || drawing_.series.empty())
        throw std::logic_error("writedatacsv: no line is drawn");
    const Series& s = drawing_.series[0];
    if (s.err.empty()) {
        // Without a band only x and y are written, with no line naming the columns.
        kestory::write_csv_table(fpath, s.x, s.y);
        return;
    }
    // Missing axis labels become "x" and "y", and the third column is named after the value label,
    // e.g. "velocity" gives "velocity error".
    const std::string ylabel = drawing_.ylabel.value_or("y");
    kestory::write_csv_error_table(fpath, s.x, s.y, s.err, {drawing_.xlabel.value_or("x"), ylabel, ylabel + " error"});
}

void PlotPanel::writedatacsv_series(const std::string& fpath) {
    if ((drawing_.kind != Kind::profile && drawing_.kind != Kind::many) || drawing_.series.empty())
        throw std::logic_error("writedatacsv_series: no line is drawn");
    // One name, x list and y list per series, in drawing order; empty labels are passed on as they
    // are.
    std::vector<std::string> names;
    std::vector<std::vector<double>> xs, ys;
    for (const Series& s : drawing_.series) {
        names.push_back(s.style.label);
        xs.push_back(s.x);
        ys.push_back(s.y);
    }
    kestory::write_csv_series_table(fpath, names, xs, ys);
}

std::vector<SeriesStyle> coupled_series_styles() {
    const std::array<double, 3> blue{0, 0, 1}, green{0, 0.5, 0}, red{1, 0, 0};
    // Designated initializers leave every field not named at the SeriesStyle defaults, e.g. the
    // unset edge and face colours with first entry −1.
    SeriesStyle md{.marker = "o", .markersize = 5.0, .markeredgewidth = 0, .color = blue, .label = "MD"};
    SeriesStyle cfd{.marker = "x", .markersize = 5.0, .markeredgewidth = 2.0, .color = green, .label = "CFD"};
    SeriesStyle md_const{.marker = "o", .markersize = 5.0, .markeredgewidth = 0, .color = red, .alpha = 0.6,
                         .label = "MD const"};
    // No line colour is set and linestyle is "None", so the markers take the green edge colour and
    // only rings are drawn.
    SeriesStyle cfd_const{.marker = "o", .markersize = 10.0, .markeredgecolor = green, .markeredgewidth = 2.0,
                          .linestyle = "None", .label = "CFD const"};
    return {md, cfd, md_const, cfd_const};
}

void PlotPanel::writescript(const std::string& fpath) {
    // Called first so a wrong extension fails before the view source is consulted.
    kestory::script_type_for_path(fpath);  // refuses other extensions before anything else
    if (!view_source_) throw std::logic_error("writescript: the plot panel has no view source");
    // The package directory is looked up only now, so its absence raises the runtime error here
    // and not at start-up.
    kestory::write_script_for_view(fpath, view_source_(), kestory_package_parent());
}

// --- the package directory --------------------------------------------------------------------

std::string kestory_package_parent() {
    namespace fs = std::filesystem;
    // Candidates in priority order; the first holding kestory/__init__.py wins.
    std::vector<fs::path> candidates;
    // An empty KESTORY_PPDIR counts as unset.
    if (const char* env = std::getenv("KESTORY_PPDIR"); env && *env) candidates.emplace_back(env);
    std::error_code ec;
    // Resolves the running program's path through /proc; if that fails, only the environment and
    // build-time candidates remain.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path dir = exe.parent_path();
        // Relative places are tried beside the program directory and one and two levels up.
        for (const fs::path& rel : {fs::path("python"), fs::path("../python"), fs::path("../../python"), fs::path("../lib/quorvex/python")})
            candidates.push_back(dir / rel);
    }
#ifdef QV_KESTORY_PYTHON_DIR
    // A build-time package directory, tried last.
    candidates.emplace_back(QV_KESTORY_PYTHON_DIR);
#endif
    for (const fs::path& c : candidates) {
        // The error code is reused, so a path that cannot be examined counts as not found and the
        // search goes on; canonical resolves symbolic links.
        if (fs::exists(c / "kestory" / "__init__.py", ec)) return fs::canonical(c, ec).string();
    }
    // Reached only when no candidate holds the package.
    throw std::runtime_error("The kestory Python package was not found; set KESTORY_PPDIR to the directory that holds it");
}

}  // namespace kestory::visualiser
