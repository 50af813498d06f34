#fragment
B
#vertex
A