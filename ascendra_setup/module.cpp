// The Ascendra_Setup module on the shared module frame: importing it binds
// its functions and fragments and installs the strategy into the host's
// interface files.
#include "ascendra_setup/fragments.hpp"
#include "ascendra_setup/functions.hpp"
#include "ascendra_setup/insertion.hpp"
#include "ascendra_setup/module_state.hpp"
#include "capi/module_frame.hpp"
#include "capi/object.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace ascendra_setup {
namespace {

using capi::Borrowed;
using capi::Owned;
using insertion::Placement;

struct AscendraSetup {
    using Data = ModuleData;

    // The order of this table is the order in which the functions are bound.
    static inline PyMethodDef functions[] = {
        {"add_code_after_line", capi::as_method(add_code_after_line), METH_FASTCALL | METH_KEYWORDS, nullptr},
        {"add_code_after_two_lines", capi::as_method(add_code_after_two_lines), METH_FASTCALL | METH_KEYWORDS, nullptr},
        {"add_code_after_three_lines", capi::as_method(add_code_after_three_lines), METH_FASTCALL | METH_KEYWORDS,
         nullptr},
        {"delete_blocks_from_html_file", capi::as_method(delete_blocks_from_html_file), METH_FASTCALL | METH_KEYWORDS,
         nullptr},
        {"delete_blocks_from_js_file", capi::as_method(delete_blocks_from_js_file), METH_FASTCALL | METH_KEYWORDS,
         nullptr},
        {nullptr, nullptr, 0, nullptr},
    };

    static void fill(Borrowed object);
};

using Frame = capi::ModuleFrame<AscendraSetup>;

struct BoundFragment {
    Name name;
    fragments::Fragment fragment;
};

constexpr BoundFragment kFragments[] = {
    {Name::code1, fragments::Fragment::menu_entry},
    {Name::code2, fragments::Fragment::options_panel},
    {Name::code3, fragments::Fragment::toggle_call},
    {Name::code4, fragments::Fragment::toggle_function},
};

// An edit: the insertion, its file and fragment (module globals, read when
// the edit is made) and its anchor, whose indentation is counted in blanks.
struct Edit {
    Placement placement;
    Name file;
    Name fragment;
    std::size_t anchor_indent;
    std::string_view anchor_text;
};

// In this order; each finishes, its file rewritten or its failure printed,
// before the next begins. Velkaris, Kovrane and dorvelMira (dorvelin in the
// script) are the host's other strategies: their lines are the anchors and
// stay as they are. The menu anchor ends with one blank.
constexpr Edit kEdits[] = {
    {Placement::joined, Name::file_path_html, Name::code1, 0, R"(<option value="Velkaris">Velkaris</option> )"},
    {Placement::after_one_copy, Name::file_path_html, Name::code2, 40,
     R"(<input type="number" id="dorvelMira_center_input" name="dorvelMira_center" )"
     R"(placeholder="Your lucky number" min="1" max="36">)"},
    {Placement::joined, Name::file_path_js, Name::code3, 0, "toggleKovraneOptions();"},
    {Placement::after_three_copies, Name::file_path_js, Name::code4, 0, R"(dorvelinInput.value = "";)"},
};

Owned anchor_of(const Edit& edit) {
    return capi::text(std::string(edit.anchor_indent, ' ').append(edit.anchor_text));
}

// A frozen bundle names the folder of the host's files; otherwise they lie
// beside the module's own file. The module's folder is computed either way,
// so an unusable `__file__` fails the import in both cases.
Owned base_path(const Module& module) {
    Owned file = module.global(Name::dunder_file);
    Owned absolute = module.os_path(Name::abspath, file);
    Owned own_folder = module.os_path(Name::dirname, absolute);
    Owned sys = module.global(Name::sys);
    Owned bundle_folder = capi::getattr_or_null(sys, module.name(Name::MEIPASS));
    return bundle_folder ? std::move(bundle_folder) : std::move(own_folder);
}

// What importing the module does once its functions and fragments are bound:
// find the host's interface files and make the four edits.
void run_installation(const Module& module) {
    Owned base = base_path(module);
    module.set_global(Name::base_path, base);
    Owned html = module.os_path(Name::join, base, module.name(Name::index_html));
    module.set_global(Name::file_path_html, html);
    Owned js = module.os_path(Name::join, base, module.name(Name::scripts_js));
    module.set_global(Name::file_path_js, js);

    for (const Edit& edit : kEdits) {
        Owned file_path = module.global(edit.file);
        Owned fragment = module.global(edit.fragment);
        Owned anchor = anchor_of(edit);
        // A later import in a new process finds the edits already made and
        // leaves them, instead of adding a second menu entry and panel.
        insertion::insert(module, edit.placement, insertion::Repeat::unless_fragment_present, file_path, fragment,
                          anchor);
    }
}

void AscendraSetup::fill(Borrowed object) {
    const Module module(object);
    for (Name name : {Name::os, Name::sys}) {
        Owned imported = capi::import(module.name(name));
        module.set_global(name, imported);
    }

    Frame::bind_functions(object);
    for (const BoundFragment& bound : kFragments) {
        Owned text = fragments::text(bound.fragment);
        module.set_global(bound.name, text);
    }

    run_installation(module);
}

}  // namespace

}  // namespace ascendra_setup

PyMODINIT_FUNC PyInit_Ascendra_Setup() {
    return PyModuleDef_Init(ascendra_setup::Frame::definition());
}
