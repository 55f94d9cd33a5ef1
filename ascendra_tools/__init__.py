"""Tools that run beside the Ascendra modules on a developer's machine: none
of them is part of what the host imports."""
