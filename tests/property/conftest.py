"""Bounded hypothesis settings for the property suite, which runs on every interpreter in CI."""

import os
import tempfile

try:
    from hypothesis import HealthCheck, settings
    from hypothesis.configuration import set_hypothesis_home_dir
except ImportError:  # each test module skips itself
    pass
else:
    # Its caches go to the temporary directory, not into the source tree.
    set_hypothesis_home_dir(os.path.join(tempfile.gettempdir(), "varsko-hypothesis"))
    # No deadline: speed is judged by benchmarks, and sanitizer builds are slow.
    settings.register_profile(
        "varsko",
        max_examples=150,
        deadline=None,
        database=None,
        print_blob=True,
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
    )
    settings.load_profile("varsko")
