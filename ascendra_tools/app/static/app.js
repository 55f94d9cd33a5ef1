// The page of `ascendra app`: every change of a setting asks the server for the figures of the settings as
// they are now (the server cancels the page's older computation), shows them where they belong, then asks for
// their pictures. The server's parts come as markup it escaped; nothing of a setting is put into markup here.
"use strict";

(() => {
    const page = crypto.randomUUID();
    const form = document.getElementById("form");
    const status = document.getElementById("status");
    const buttons = {
        full: document.getElementById("full"),
        cancel: document.getElementById("cancel"),
        save: document.getElementById("save"),
    };
    const PARTS = ["answer", "odds", "compare", "sweep", "season"];
    let latest = 0; // the number of the newest request: an older one's answer is not shown
    let answer = null; // the JSON answer shown
    let polling = null;

    // Every request carries its number: the server cancels the page's older computation, whatever arrives first.
    const post = (path, body, number = latest) =>
        fetch(path, {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ page, number, ...body }),
            credentials: "same-origin",
        });

    // -- the form ------------------------------------------------------------------------------------------

    function settings() {
        const values = {};
        for (const element of form.elements) {
            if (!element.name || element.name === "systems") continue;
            values[element.name] = element.type === "checkbox" ? element.checked : element.value;
        }
        values.systems = [...form.querySelectorAll('input[name="systems"]:checked')].map((box) => box.value);
        return values;
    }

    function showErrors(errors) {
        for (const message of form.querySelectorAll(".error")) {
            const name = message.id.slice("error-".length);
            message.textContent = errors[name] || "";
            const field = document.getElementById(`field-${name}`);
            if (field) field.setAttribute("aria-invalid", name in errors ? "true" : "false");
        }
    }

    function liveRules() {
        const live = document.getElementById("field-live");
        form.querySelector(".live-only").disabled = !live.checked;
    }

    // -- the figures ---------------------------------------------------------------------------------------

    function say(text) {
        status.textContent = text;
    }

    function place(fragments) {
        const cells = () => [...document.querySelectorAll("#sweep button.cell")];
        const focused = cells().indexOf(document.activeElement); // a cell keeps the focus it had
        for (const id of PARTS) {
            const old = document.getElementById(id);
            const made = document.createRange().createContextualFragment(fragments[id]).firstElementChild;
            old.replaceWith(made);
        }
        const line = document.getElementById("settings");
        line.textContent = document.createRange().createContextualFragment(fragments.settings).textContent;
        cellButtons();
        if (focused >= 0 && cells()[focused]) cells()[focused].focus();
    }

    async function update(kind = "figures", started = performance.now()) {
        const number = ++latest;
        stopPolling();
        if (kind === "full") startPolling("the module's estimate and the checks");
        else say("Computing the figures …");
        let made;
        try {
            const response = await post(`/api/${kind}`, { settings: settings() });
            made = await response.json();
        } catch (error) {
            if (number === latest) say(`No answer from the server: ${error.message}`);
            return;
        }
        if (number !== latest) return; // a newer change has its own answer coming
        stopPolling();
        if (made.status === "invalid") {
            showErrors(made.errors);
            say("Not updated: a setting is not valid (its message is beside it); the figures are the last valid ones.");
            return;
        }
        if (made.status === "cancelled") {
            say("Cancelled.");
            return;
        }
        if (made.status !== "ok") {
            say(`Not updated: ${made.message}`);
            return;
        }
        showErrors({});
        answer = made.answer;
        place(made.fragments);
        const milliseconds = Math.round(performance.now() - started);
        const what = kind === "full" ? "Every figure, the module's estimate and the checks among them," : "Updated";
        say(`${what} in ${milliseconds} ms.`);
        document.dispatchEvent(new CustomEvent("ascendra-updated", { detail: { kind, milliseconds } }));
        pictures(number, made);
    }

    async function pictures(number, made) {
        if (!made.pending.length) return;
        let drawn;
        try {
            drawn = await (await post("/api/pictures", { job: made.job }, number)).json();
        } catch (error) {
            return;
        }
        if (number !== latest || drawn.status !== "ok") return;
        for (const [name, markup] of Object.entries(drawn.pictures)) {
            const slot = document.querySelector(`.picture-slot[data-picture="${CSS.escape(name)}"]`);
            if (slot) slot.replaceWith(document.createRange().createContextualFragment(markup));
        }
        document.dispatchEvent(new CustomEvent("ascendra-pictures"));
    }

    // -- slow work: its progress, and its end on request ---------------------------------------------------

    function startPolling(what) {
        say(`Running ${what} …`);
        buttons.cancel.hidden = false;
        polling = setInterval(async () => {
            try {
                const progress = await (await post("/api/progress", {})).json();
                if (polling && progress.running && progress.text) say(`Running ${what}: ${progress.text}`);
            } catch (error) {
                // the answer itself will say what went wrong
            }
        }, 300);
    }

    function stopPolling() {
        if (polling) clearInterval(polling);
        polling = null;
        buttons.cancel.hidden = true;
    }

    async function save() {
        const number = ++latest;
        startPolling("the report page");
        let response;
        try {
            response = await post("/api/save", { settings: settings() });
        } catch (error) {
            if (number === latest) say(`No answer from the server: ${error.message}`);
            return;
        }
        if (number !== latest) return;
        stopPolling();
        if (!response.headers.get("Content-Type").startsWith("text/html")) {
            const made = await response.json();
            if (made.status === "invalid") showErrors(made.errors);
            say(made.status === "cancelled" ? "Cancelled." : `Not saved: ${made.message || "a setting is not valid"}`);
            return;
        }
        const link = document.createElement("a");
        link.href = URL.createObjectURL(await response.blob());
        link.download = "report.html";
        document.body.append(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
        say("Saved: the report page, as ascendra report writes it, is in the browser's downloads.");
    }

    // -- the heat map's grids: a cell sets its base unit and stop count ------------------------------------

    function cellButtons() {
        for (const cell of document.querySelectorAll("#sweep td[data-cell]")) {
            const row = cell.parentElement;
            const table = row.closest("table");
            const column = table.tHead.rows[0].cells[cell.cellIndex].textContent;
            const button = document.createElement("button");
            button.type = "button";
            button.className = "cell";
            button.dataset.cell = cell.dataset.cell;
            button.setAttribute(
                "aria-label",
                `${cell.textContent.trim()}: set base unit ${row.cells[0].textContent} and ${column.replace("stop", "stop count")}`
            );
            button.append(...cell.childNodes);
            cell.append(button);
        }
    }

    function pick(event) {
        const button = event.target.closest("button.cell");
        if (!button || !answer) return;
        const cell = answer.sweep.cells[Number(button.dataset.cell)];
        document.getElementById("field-base_unit").value = String(cell.base_unit);
        document.getElementById("field-stop").value = String(cell.stop);
        update();
    }

    // -- wiring --------------------------------------------------------------------------------------------

    form.addEventListener("input", (event) => {
        if (event.target.type !== "checkbox" && event.target.tagName !== "SELECT") update();
    });
    form.addEventListener("change", (event) => {
        if (event.target.id === "field-live") liveRules();
        if (event.target.type === "checkbox" || event.target.tagName === "SELECT") update();
    });
    form.addEventListener("submit", (event) => event.preventDefault());
    document.querySelector("main").addEventListener("click", pick);
    buttons.full.addEventListener("click", () => update("full"));
    buttons.save.addEventListener("click", save);
    buttons.cancel.addEventListener("click", () => post("/api/cancel", {}));
    liveRules();
    update();
})();
