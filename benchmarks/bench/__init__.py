"""Cases, timing and reporting of the side-by-side benchmark."""
