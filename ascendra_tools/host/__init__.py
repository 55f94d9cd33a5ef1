"""The tool playing the host: the sessions it plays, the report's delivery, the mail sink, the installer child."""
