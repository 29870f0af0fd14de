"""The lab: private network namespaces to run vormcfg and simulated sorters
in, what keeps every datagram inside them, and the other end of the wire as
the tests know it. lab/README.md says what each module gives."""
