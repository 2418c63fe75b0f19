"""Readers, fields and reductions of MD, CFD and coupled simulation results."""
from ._kestory import *  # noqa: F401,F403
from ._kestory import (  # noqa: F401
    DataMismatch, DataNotAvailable, Field, HeaderData, HeaderKeyError, KestoryError,
    MD_RawData, MDHeaderData, NoResultsInDir, OutsideRecRange, RawData, ScriptMissing,
    Serial_CFD_HeaderData, FEA_HeaderData,
)
from .compare import compare, difference, run_name  # noqa: F401
