#vertex
void main() { gl_Position = vec4(0); }
#fragment
void main() { colour = vec4(1); }
