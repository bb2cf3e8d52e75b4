"""Loads vantro_common.py (chromosome order, the genome-wide threshold,
lambda), which the workflow shares with vantro-plot: from beside the plotting
command the workflow is configured with (`plot`, handed to the scripts as
$VANTRO_PLOT), else from the repository's tools/."""

import importlib.machinery
import os
import shutil
import sys
import types


def load(plot=None):
    """The module, found beside `plot` (a path, or a name on PATH; default
    $VANTRO_PLOT) or in ../share/vantro/ from it, else in tools/ two levels
    above this file."""
    plot = plot if plot is not None else os.environ.get("VANTRO_PLOT", "")
    folders = []
    if plot:
        beside = os.path.dirname(os.path.realpath(shutil.which(plot) or plot))
        # An install keeps it in share/vantro/ beside bin/.
        folders += [beside, os.path.join(beside, os.pardir, "share", "vantro")]
    folders.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools"))
    for folder in folders:
        path = os.path.join(folder, "vantro_common.py")
        if os.path.isfile(path):
            loader = importlib.machinery.SourceFileLoader("vantro_common", path)
            module = types.ModuleType(loader.name)
            module.__file__ = path
            # Nothing written beside the plotting command: no __pycache__ in bin/.
            saved, sys.dont_write_bytecode = sys.dont_write_bytecode, True
            try:
                loader.exec_module(module)
            finally:
                sys.dont_write_bytecode = saved
            return module
    sys.exit(f"vantro_common.py is neither beside the plotting command ({plot or 'not given'}) "
             f"nor in {os.path.normpath(folders[-1])}")
