"""The betting systems the tool prices, each a small state machine
(`machine.System`) defined once, and the registry of them by name."""
