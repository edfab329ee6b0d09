#include "python/interpreter.hpp"

namespace atomfile_python {

bool in_main_interpreter() {
    PyInterpreterState *here = PyThreadState_Get()->interp;
#if PY_VERSION_HEX >= 0x03080000
    return here == PyInterpreterState_Main();
#else
    // Each new interpreter goes to the head of the list: the main one is its last.
    PyInterpreterState *main = PyInterpreterState_Head();
    while (PyInterpreterState_Next(main) != nullptr)
        main = PyInterpreterState_Next(main);
    return here == main;
#endif
}

}  // namespace atomfile_python
