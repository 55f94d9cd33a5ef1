#include "ascendra_setup/fragments.hpp"

#include "capi/object.hpp"

#include <span>
#include <string>
#include <string_view>

namespace ascendra_setup::fragments {
namespace {

// One line of a fragment: its indentation in blanks, then its text. Kept as
// counts because the host's files are indented by blanks to the column, and
// a miscounted indent is invisible in a string literal.
struct Line {
    std::size_t indent;
    std::string_view text;
};

constexpr Line kMenuEntry[] = {
    {44, R"(<option value="Ascendra">Ascendra</option>)"},
};

// Leaves the stop-wins container open: the host's line after the anchor,
// which the insertion repeats after the fragment, closes it.
constexpr Line kOptionsPanel[] = {
    {36, R"(<div id="ascendra_container" class="hidden">)"},
    {40, R"(<select id="option_menu_ascendra" name="option_menu_ascendra" >)"},
    {44, R"(<option value="" disabled selected>Select a Ascendra option:</option>)"},
    {44, R"(<option value="Ascendra on Red">Ascendra on Red</option>)"},
    {44, R"(<option value="Ascendra on Black">Ascendra on Black</option>)"},
    {44, R"(<option value="Ascendra on 1-18">Ascendra on 1-18</option>)"},
    {44, R"(<option value="Ascendra on 19-36">Ascendra on 19-36</option>)"},
    {44, R"(<option value="Ascendra on Even">Ascendra on Even</option>)"},
    {44, R"(<option value="Ascendra on Odd">Ascendra on Odd</option>)"},
    {40, "</select>   "},
    {36, "</div>"},
    {0, ""},
    {36, R"(<div id="ascendra_stop_wins_container" class="hidden">)"},
    {40, R"(<input type="number" id="ascendra_stop_wins" name="ascendra_stop_wins" )"
         R"(placeholder="Stop after n consecutive wins" min="1">    )"},
};

constexpr Line kToggleCall[] = {
    {0, "toggleAscendraOptions();"},
};

// Ends inside the listener's else branch: the three host lines after the
// anchor, repeated after the fragment, close the branch, the listener and the
// function.
constexpr Line kToggleFunction[] = {
    {0, "function toggleAscendraOptions() {"},
    {4, "var strategyDropdown = document.getElementById('option_menu_strategy');"},
    {4, "var ascendraContainer = document.getElementById('ascendra_container'); "},
    {4, "var ascendraOption = document.getElementById('option_menu_ascendra'); "},
    {4, "var ascendraStopContainer = document.getElementById('ascendra_stop_wins_container'); "},
    {4, "var ascendraInput = document.getElementById('ascendra_stop_wins'); "},
    {4, "var profitGoalInput = document.getElementById('goal');"},
    {0, ""},
    {4, "strategyDropdown.addEventListener('change', function () {"},
    {8, "if (this.value === 'Ascendra') {"},
    {12, "ascendraContainer.classList.remove('hidden');"},
    {12, "ascendraStopContainer.classList.remove('hidden');"},
    {12, "ascendraOption.setAttribute('required', 'required');"},
    {12, "ascendraInput.setAttribute('required', 'required');"},
    {0, ""},
    {12, "// Bypass validation safely"},
    {12, "profitGoalInput.removeAttribute('required');"},
    {12, "profitGoalInput.readOnly = true;"},
    {12, "profitGoalInput.value = '0';  // placeholder valid value"},
    {12, "profitGoalInput.style.backgroundColor = '#eee';"},
    {12, "profitGoalInput.style.cursor = 'not-allowed';"},
    {8, "} else {"},
    {12, "ascendraContainer.classList.add('hidden');"},
    {12, "ascendraStopContainer.classList.add('hidden');"},
    {12, "ascendraOption.removeAttribute('required');"},
    {12, "ascendraInput.removeAttribute('required');"},
    {12, R"(ascendraOption.value = "";)"},
    {12, R"(ascendraInput.value = "";)"},
    {0, ""},
    {12, "// Restore profit goal input"},
    {12, "profitGoalInput.setAttribute('required', 'required');"},
    {12, "profitGoalInput.readOnly = false;"},
    {12, "profitGoalInput.value = '';"},
    {12, "profitGoalInput.style.backgroundColor = '';"},
    {12, "profitGoalInput.style.cursor = '';"},
};

std::span<const Line> lines_of(Fragment which) noexcept {
    switch (which) {
        case Fragment::menu_entry: return kMenuEntry;
        case Fragment::options_panel: return kOptionsPanel;
        case Fragment::toggle_call: return kToggleCall;
        case Fragment::toggle_function: return kToggleFunction;
    }
    return {};
}

}  // namespace

capi::Owned text(Fragment which) {
    std::string assembled = "\n";
    for (const Line& line : lines_of(which)) {
        assembled.append(line.indent, ' ');
        assembled.append(line.text);
        assembled.push_back('\n');
    }
    return capi::text(assembled);
}

}  // namespace ascendra_setup::fragments
