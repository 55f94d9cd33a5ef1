// The host's page logic: one toggle function per strategy shows that
// strategy's settings while it is chosen; the form is saved on submit.
document.addEventListener('DOMContentLoaded', function () {
    toggleKovraneOptions();
    toggleDorvelinOptions();

    document.getElementById('settings_form').addEventListener('submit', function (event) {
        event.preventDefault();
        var saved = {};
        new FormData(this).forEach(function (value, key) {
            saved[key] = value;
        });
        window.savedForms = (window.savedForms || []).concat([saved]);
    });
});

function toggleKovraneOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var kovraneContainer = document.getElementById('kovrane_container');
    var kovraneInput = document.getElementById('kovrane_levels');

    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Kovrane') {
            kovraneContainer.classList.remove('hidden');
            kovraneInput.setAttribute('required', 'required');
        } else {
            kovraneContainer.classList.add('hidden');
            kovraneInput.removeAttribute('required');
            kovraneInput.value = "";
        }
    });
}

function toggleDorvelinOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var dorvelinContainer = document.getElementById('dorvelMira_center_container');
    var dorvelinInput = document.getElementById('dorvelMira_center_input');

    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'DorvelMira') {
            dorvelinContainer.classList.remove('hidden');
            dorvelinInput.setAttribute('required', 'required');
        } else {
            dorvelinContainer.classList.add('hidden');
            dorvelinInput.removeAttribute('required');
            dorvelinInput.value = "";
        }
    });
}
