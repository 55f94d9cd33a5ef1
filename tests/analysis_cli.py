"""What the tests of the analysis commands share: the amounts as flags, and
reading back the CSV and the pictures they write."""

import csv

PICTURE_SHAPE = (500, 800, 4)  # 8 x 5 inches at 100 dpi, RGBA


def amount_args(base_unit, initial_balance, goal, max_loss):
    return ["--base-unit", base_unit, "--initial-balance", initial_balance, "--goal", goal, "--max-loss", max_loss]


def picture_shape(path):
    from matplotlib import image

    return image.imread(path).shape


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as stream:
        return list(csv.DictReader(stream))
