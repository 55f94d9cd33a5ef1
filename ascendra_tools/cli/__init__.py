"""`ascendra`: the strategy end to end on the simulated host.

    ascendra odds          success percentage, its 95% interval, and the exact probability
    ascendra optimal       the best base unit among the table's candidates
    ascendra play          one live session on the virtual table, its report e-mail and balance curve
    ascendra install-ui    install the strategy into a host web folder (or write a sample one)
    ascendra uninstall-ui  remove what install-ui added
    ascendra               odds, optimal and play, with their defaults

The real compiled modules run inside the simulated host; the tool plays the
host around them (the form-data file, the table, the wheel, the statistics
window, a local mail server). `main` parses, `commands/` holds one module per
command, each returning a result dataclass that `output.emit` prints as text
or JSON; nothing that computes prints.
"""

from .main import PROG, build_parser, main
from .options import REPETITION

__all__ = ["PROG", "REPETITION", "build_parser", "main"]
