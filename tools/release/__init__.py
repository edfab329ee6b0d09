"""The packaging tools: the interpreters found on this machine, jobs run side by side with
timeouts and one summary, the packaging check and the portable wheels' build.

Only the standard library is used: the tools run with the machine's default python3 before any
environment of the project exists."""
