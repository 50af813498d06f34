#fragment
only
