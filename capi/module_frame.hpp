// The life cycle both extension modules share: one interpreter per process,
// one module object per process, no re-initialisation, and a warning when the
// running interpreter is not the one the module was built for.
//
// A module's data (its interned names and whatever its subsystems keep) lives
// in one block that the process-wide record owns, not in the module state.
// When the create step hands back the existing module object, CPython resets
// that object's state pointer and the execute step allocates a fresh, empty
// block; a function that runs in between (another thread, or a spec property
// that the import machinery reads) finds no state. The state block therefore
// only marks "executed" (m_size is 0), the one accessor raises while it is
// missing, and the data outlives the reset untouched.
//
// m_size 0 also makes CPython call m_free and m_traverse whatever the state
// pointer is, so a module object that dies between the two steps still clears
// its record.
//
// The block is counted: the record holds it while the module lives, and every
// call holds it for as long as it runs. A call can outlast the module's record:
// another thread may call a function of a half-imported module and wait in a
// callback while the import fails (an interruption, a callback that exits),
// and the failed import forgets the module. The block goes with its last holder.
#pragma once

#include "capi/error.hpp"
#include "capi/names.hpp"
#include "capi/ref.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace capi {

// What the life cycle needs to know about one module, whatever its data.
// Plain data: the module pointer is borrowed and cleared when the module
// goes, so nothing here is released after the interpreter is gone.
struct ModuleLifetime {
    std::int64_t interpreter_id = -1;  // the interpreter that first created the module
    PyObject* module = nullptr;        // the executed module object, while it is alive
    void* abandoned_state = nullptr;   // its state block from before a re-import's reset
};

// A module's data block and the count of its holders: the module's record
// and the calls that use it. Counted only with the GIL held.
template <typename Data>
struct DataBlock {
    Data data;
    std::size_t holders = 1;  // the record's hold, taken when the block is made
};

// Gives up one hold; the last one deletes the block, whatever error is pending
// (a call's hold goes while its error propagates).
template <typename Data>
void release_hold(DataBlock<Data>* block) noexcept {
    if (block == nullptr || --block->holders != 0) return;
    with_error_set_aside([block] { delete block; });
}

// A call's hold on its module's data block, for as long as the call runs.
template <typename Data>
class DataHold {
public:
    explicit DataHold(DataBlock<Data>& block) noexcept : block_(&block) { ++block.holders; }
    DataHold(const DataHold& other) noexcept : block_(other.block_) { ++block_->holders; }
    DataHold& operator=(const DataHold&) = delete;
    ~DataHold() { release_hold(block_); }

    [[nodiscard]] Data& get() const noexcept { return block_->data; }

private:
    DataBlock<Data>* block_;
};

// The process-wide record of a module whose data block is a `Data`.
template <typename Data>
struct ModuleRecord : ModuleLifetime {
    DataBlock<Data>* block = nullptr;  // one hold; made by the execute step, given up when the module goes
};

// The one record of the module whose data block is a `Data`. Plain data, so
// it needs no destructor at exit.
template <typename Data>
inline ModuleRecord<Data> module_record;

// The data block a module's own block derives from: its interned names.
// The block is made by the execute step and deleted, with the GIL held and no
// exception pending, when the module object has gone (m_free, m_clear when the
// collector breaks a cycle through it, or a failed execute step) and no call
// holds it any more. A module's block names its
// module (kModuleName) and adds a member for whatever a subsystem keeps: the
// member's constructor may raise, its destructor releases what it holds and
// must not fail, and the block's traverse() visits every object it holds.
template <std::size_t N>
struct ModuleDataBase {
    explicit ModuleDataBase(const std::array<const char*, N>& texts) : names(texts) {}

    int traverse(visitproc visit, void* arg) const noexcept { return names.traverse(visit, arg); }

    InternedNames<N> names;
};

// The Py_mod_create step: checks the interpreter, returns the existing module
// object if there is one, else a new module named and filled from the spec.
[[nodiscard]] PyObject* create_module(PyObject* spec, ModuleLifetime& record) noexcept;

// The opening of the Py_mod_exec step. Returns false when this module object
// was already executed (nothing left to do); throws RuntimeError when another
// module object was; otherwise records `module` and returns true.
[[nodiscard]] bool begin_execute(Borrowed module, ModuleLifetime& record, const char* module_name);

// Frees the state block that a re-import's reset abandoned, once CPython has
// given `module` its new one.
void release_abandoned_state(ModuleLifetime& record, PyObject* module) noexcept;

// Issues the version RuntimeWarning when the running interpreter is not 3.12
// (throws when warnings are errors).
void warn_on_version_mismatch(const char* module_name);

// The RuntimeError of a function called while its module has no data.
[[noreturn]] void raise_not_ready(const char* module_name);

// For m_free and m_clear: if `module` is the recorded one, the module is gone;
// the record gives up its hold on the data block, and any abandoned state
// block is released. Calls still running keep the data block until they end.
template <typename Data>
void forget_module(ModuleRecord<Data>& record, PyObject* module) noexcept {
    if (record.module != module) return;
    DataBlock<Data>* block = record.block;
    record.block = nullptr;
    record.module = nullptr;
    release_abandoned_state(record, nullptr);
    release_hold(block);
}

// The whole Py_mod_exec step around `fill`, which binds the module's attributes.
// A failure forgets the half-built module, so that a later import starts over.
template <typename Data, typename Fill>
int execute_module(PyObject* module, ModuleRecord<Data>& record, const char* module_name, Fill&& fill) noexcept {
    release_abandoned_state(record, module);
    int status = 0;
    try {
        if (begin_execute(Borrowed(module), record, module_name)) {
            try {
                record.block = new DataBlock<Data>();
                warn_on_version_mismatch(module_name);
                fill(Borrowed(module));
            } catch (...) {
                set_error_from_current_exception();
                forget_module(record, module);
                throw PythonError{};
            }
        }
    } catch (...) {
        set_error_from_current_exception();
        if (PyErr_Occurred() == nullptr) PyErr_Format(PyExc_ImportError, "init %s", module_name);
        status = -1;
    }
    check_return_contract(status < 0);
    return status;
}

// A hold on the module's data, for a call of a function bound to `module`;
// RuntimeError while there is none (between a re-import's two steps, or after
// the module was cleared or its import failed).
template <typename Data>
[[nodiscard]] DataHold<Data> module_data(const ModuleRecord<Data>& record, Borrowed module, const char* module_name) {
    if (record.block == nullptr || record.module != module.get() || PyModule_GetState(module.get()) == nullptr) {
        raise_not_ready(module_name);
    }
    return DataHold<Data>(*record.block);
}

// Binds the functions of `table` (null-terminated) on the module, in order.
inline void add_functions(Borrowed module, PyMethodDef* table) {
    check_status(PyModule_AddFunctions(module.get(), table));
}

// A METH_FASTCALL | METH_KEYWORDS function as the PyMethodDef field wants it.
template <typename Function>
[[nodiscard]] PyCFunction as_method(Function function) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// One extension module: its slot table and definition over its record. `Spec` gives
//   Data        its data block (see ModuleDataBase), which names the module;
//   functions   its PyMethodDef table, null-terminated, in binding order;
//   fill(m)     the execute step's work: binds the attributes, calling
//               bind_functions(m) where the functions go among them.
template <typename Spec>
class ModuleFrame {
public:
    using Data = typename Spec::Data;

    // What PyInit_<name> hands to PyModuleDef_Init.
    [[nodiscard]] static PyModuleDef* definition() noexcept { return &definition_; }

    static void bind_functions(Borrowed module) { add_functions(module, Spec::functions); }

private:
    static auto create(PyObject* spec, PyModuleDef*) noexcept -> PyObject* { return create_module(spec, record_); }
    static int execute(PyObject* module) noexcept {
        return execute_module(module, record_, Data::kModuleName, Spec::fill);
    }
    // The objects the data block holds belong to the module object.
    static int traverse(PyObject* module, visitproc visit, void* arg) noexcept {
        if (record_.module != module || record_.block == nullptr) return 0;
        return record_.block->data.traverse(visit, arg);
    }
    static int clear(PyObject* module) noexcept {
        forget_module(record_, module);
        return 0;
    }
    static void free(void* module) noexcept { forget_module(record_, static_cast<PyObject*>(module)); }

    static constexpr ModuleRecord<Data>& record_ = module_record<Data>;

    static inline PyModuleDef_Slot slots_[] = {
        {Py_mod_create, reinterpret_cast<void*>(create)},
        {Py_mod_exec, reinterpret_cast<void*>(execute)},
        {0, nullptr},
    };

    static inline PyModuleDef definition_ = {
        PyModuleDef_HEAD_INIT,
        Data::kModuleName,
        nullptr,
        0,  // the state block only marks the module executed (see above)
        nullptr,
        slots_,
        traverse,
        clear,
        free,
    };
};

}  // namespace capi
