# Loaded by tools/sanitize.sh into every interpreter of the sanitizer run. GCC's UBSan runtime
# ignores log_path when ASan shares the process, so its report path is set here; otherwise
# reports written to a captured stderr would vanish with the process.
import ctypes
import os

_logs = os.environ.get("VARSKO_SANITIZER_LOGS")
_ubsan = os.environ.get("VARSKO_UBSAN_RUNTIME")
if _logs and _ubsan:
    ctypes.CDLL(_ubsan).__sanitizer_set_report_path(os.path.join(_logs, "report").encode())
