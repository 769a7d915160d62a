/**
 * Lets the window paint and take input between the heavy steps of a flow
 * (reading a large file, building bodies), so the page never stalls for the
 * whole of it at once.
 */
export function pause(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
