"""The reference online server of the QC data acquisition suite (see ../README.md)."""
